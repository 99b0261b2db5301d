#pragma once
// What the tests of counting and merging on several threads share: the thread count, random
// spellings for folding, and the byte-for-byte comparison of two results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "count/report/run_result.h"

inline void set_threads(std::size_t threads) {
    setenv("LINETALLY_THREADS", std::to_string(threads).c_str(), 1);
}

// The word with some of its lower-case letters made upper case.
inline std::string random_spelling(const std::string& word, std::mt19937& random) {
    std::string spelled = word;
    for (char& c : spelled) {
        if (c >= 'a' && c <= 'z' && random() % 3 == 0) c = static_cast<char>(c - 'a' + 'A');
    }
    return spelled;
}

inline void expect_same(const RunResult& got, const RunResult& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    ASSERT_EQ(got.out.size(), want.out.size());
    for (std::size_t i = 0; i < got.out.size(); ++i) ASSERT_EQ(got.out[i], want.out[i]) << "row " << i;
}
