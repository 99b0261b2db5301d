// The counting engine: line splitting, keys, totals, report order, row selection, self-test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "count/count_table.h"

namespace {

using Rows = std::vector<std::pair<std::uint64_t, std::string>>;

// Writes `bytes` to a real temporary file and counts it back with the given read buffer size.
int count_bytes(const std::string& bytes, bool fold, std::size_t buffer_size = read_buffer_size) {
    reset_table();
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::rewind(file);
    int error = read_lines(file, fold, buffer_size);
    std::fclose(file);
    return error;
}

Rows table_rows(SortOrder order) {
    std::vector<const CountEntry*> entries;
    EXPECT_TRUE(sorted_entries(order, entries));
    Rows rows;
    for (const CountEntry* e : entries) rows.emplace_back(e->count, std::string(entry_text(*e), entry_length(*e)));
    return rows;
}

struct InputCase {
    const char* name;
    std::string bytes;
    bool fold;
    std::uint64_t total;
    Rows by_count;  // count order; distinct is its size
};

const std::vector<InputCase>& input_cases() {
    using namespace std::string_literals;
    static const std::vector<InputCase> cases = {
        {"empty input", "", false, 0, {}},
        {"only LF is one empty line", "\n", false, 1, {{1, ""}}},
        {"CR LF mix and missing final LF", "a\r\nb\n\nb", false, 4, {{2, "b"}, {1, ""}, {1, "a"}}},
        {"every trailing CR and LF goes", "a\r\r\na\na\r\r", false, 3, {{3, "a"}}},
        {"CR LF alone is the empty line", "\r\n\r\n", false, 2, {{2, ""}}},
        {"inner CR and blanks stay", "a\rb\na \n a\na\t\na\n", false, 5,
         {{1, " a"}, {1, "a"}, {1, "a\t"}, {1, "a\rb"}, {1, "a "}}},
        {"a line ends at its first NUL", "ab\0cd\nab\nab\0\n\0x\n"s, false, 4, {{3, "ab"}, {1, ""}}},
        {"trailing CR before a NUL stays", "ab\r\0\nab\r\n"s, false, 2, {{1, "ab"}, {1, "ab\r"}}},
        {"sample without folding", sample_text, false, 6, {{3, "apple"}, {2, "banana"}, {1, "Apple"}}},
        {"sample with folding keeps first spelling", sample_text, true, 6, {{4, "apple"}, {2, "banana"}}},
        {"folding shows the first spelling", "Apple\napple\n", true, 2, {{2, "Apple"}}},
        {"no folding above ASCII", "\xC3\x89t\xC3\xA9\n\xC3\xA9t\xC3\xA9\nZ\n\xFF\n", true, 4,
         {{1, "Z"}, {1, "\xC3\x89t\xC3\xA9"}, {1, "\xC3\xA9t\xC3\xA9"}, {1, "\xFF"}}},
        {"bytes compare unsigned", "\x80\n~\n\x80\n~\n\x01\n", false, 5, {{2, "~"}, {2, "\x80"}, {1, "\x01"}}},
        {"upper case sorts before lower case", "b\na\nB\nA\n", false, 4, {{1, "A"}, {1, "B"}, {1, "a"}, {1, "b"}}},
    };
    return cases;
}

TEST(CountTable, CountsEachInputWholeAndAcrossEveryBufferSplit) {
    for (const InputCase& c : input_cases()) {
        SCOPED_TRACE(c.name);
        for (std::size_t buffer_size : {read_buffer_size, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
            SCOPED_TRACE(buffer_size);
            ASSERT_EQ(count_bytes(c.bytes, c.fold, buffer_size), 0);
            EXPECT_EQ(table_total(), c.total);
            EXPECT_EQ(table_distinct(), c.by_count.size());
            EXPECT_EQ(table_rows(SortOrder::count), c.by_count);
        }
    }
}

TEST(CountTable, AlphaOrderIgnoresCounts) {
    count_bytes("a\r\nb\n\nb", false);
    EXPECT_EQ(table_rows(SortOrder::alpha), (Rows{{1, ""}, {1, "a"}, {2, "b"}}));
    count_bytes(sample_text, false);
    EXPECT_EQ(table_rows(SortOrder::alpha), (Rows{{1, "Apple"}, {3, "apple"}, {2, "banana"}}));
}

TEST(CountTable, CountOfMatchesExactKeysOnly) {
    count_bytes(sample_text, false);
    EXPECT_EQ(count_of("apple"), 3u);
    EXPECT_EQ(count_of("Apple"), 1u);
    EXPECT_EQ(count_of("APPLE"), 0u);
    EXPECT_EQ(count_of("appl"), 0u);
    count_bytes("Apple\napple\n", true);
    EXPECT_EQ(count_of("Apple"), 0u);  // the key is folded, the text is not
    EXPECT_EQ(count_of("apple"), 2u);
}

TEST(CountTable, BucketHashKnownValues) {
    EXPECT_EQ(bucket_index("", 0), 0x0383);
    EXPECT_EQ(bucket_index("a", 1), 0x9906);  // ((0x0383 ^ 0x61) * 0x01B3) mod 65536
    std::uint32_t h = 0x0383;
    for (unsigned char b : std::string("linetally\xFF")) h = ((h ^ b) * 0x01B3u) & 0xFFFFu;
    EXPECT_EQ(bucket_index("linetally\xFF", 10), h);
}

// Many keys per bucket, long keys and keys of one length: compared against a plain map.
TEST(CountTable, AgreesWithAMapOnALargeMixedInput) {
    std::mt19937 random(7);
    std::map<std::string, std::uint64_t> expected;
    std::string input;
    for (int i = 0; i < 300000; ++i) {
        std::string line = "k";
        line += std::to_string(random() % 150000);
        if (i % 1000 == 0) line.append(5000 + random() % 3000, static_cast<char>('a' + i % 26));
        expected[line]++;
        input += line + (i % 3 ? "\n" : "\r\n");
    }
    ASSERT_EQ(count_bytes(input, false, 4096), 0);
    EXPECT_EQ(table_total(), 300000u);
    ASSERT_EQ(table_distinct(), expected.size());
    Rows alpha = table_rows(SortOrder::alpha);
    Rows want;
    for (const auto& [text, count] : expected) want.emplace_back(count, text);
    EXPECT_EQ(alpha, want);
    for (const auto& [text, count] : expected) {
        if (count_of(text.c_str()) != count) FAIL() << text;
    }
}

TEST(CountTable, CountOrderBreaksTiesByUnsignedBytes) {
    // Texts that agree on their first eight bytes and differ later, or differ only in length.
    count_bytes("abcdefgh\xF0\nabcdefgh\nabcdefghA\nabcdefgh\nabcdefg\n", false);
    EXPECT_EQ(table_rows(SortOrder::count),
              (Rows{{2, "abcdefgh"}, {1, "abcdefg"}, {1, "abcdefghA"}, {1, "abcdefgh\xF0"}}));
}

TEST(CountTable, ResetEmptiesTheTable) {
    count_bytes(sample_text, false);
    reset_table();
    EXPECT_EQ(table_total(), 0u);
    EXPECT_EQ(table_distinct(), 0u);
    EXPECT_EQ(count_of("apple"), 0u);
    EXPECT_TRUE(table_rows(SortOrder::count).empty());
    add_line("apple", false);
    EXPECT_EQ(count_of("apple"), 1u);
}

TEST(CountTable, ReadErrorIsReported) {
    std::FILE* directory = std::fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    reset_table();
    EXPECT_EQ(read_lines(directory, false), EISDIR);
    std::fclose(directory);
}

TEST(SelectRows, AppliesMinCountThenLimit) {
    count_bytes("a\na\na\nb\nb\nc\nd\n", false);
    std::vector<const CountEntry*> sorted;
    ASSERT_TRUE(sorted_entries(SortOrder::count, sorted));
    struct Case {
        std::int32_t min_count, limit;
        std::string texts;
    };
    const Case cases[] = {
        {1, -1, "abcd"}, {0, -1, "abcd"}, {2, -1, "ab"},      {3, -1, "a"},     {4, -1, ""},
        {-1, -1, ""},    {1, 0, ""},      {1, 2, "ab"},       {1, 100, "abcd"}, {2, 1, "a"},
        {1, INT32_MIN, "abcd"},           {INT32_MIN, -1, ""}, {INT32_MAX, -1, ""},
    };
    for (const Case& c : cases) {
        std::string texts;
        for (const CountEntry* e : select_rows(sorted, c.min_count, c.limit)) texts += entry_text(*e);
        EXPECT_EQ(texts, c.texts) << "min " << c.min_count << " limit " << c.limit;
    }
    EXPECT_EQ(table_distinct(), 4u);  // selection never changes the totals
    EXPECT_EQ(table_total(), 7u);
}

TEST(SelfTest, PassesTwiceInARowAndLeavesTheSample) {
    for (int run = 0; run < 2; ++run) {
        RunResult result;
        result.err.push_back("stale");
        result.status = 9;
        run_selftest(result);
        EXPECT_EQ(result.out, std::vector<std::string>{"linetally selftest: PASS"});
        EXPECT_TRUE(result.err.empty());
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(count_of("banana"), 2u);
}

}  // namespace
