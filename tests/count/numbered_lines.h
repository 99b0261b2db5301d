#pragma once
// Lines that carry their own number, for counts of a file that shrinks while it is read: the
// rows of such a count must be those of the file's first lines, whatever the reads saw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

constexpr std::size_t numbered_line_bytes = 17;

// Line i is "line-%011d" of i / 2: every number twice in a row.
inline std::string numbered_lines(std::size_t lines) {
    std::string bytes(lines * numbered_line_bytes, '\0');
    char line[numbered_line_bytes + 1];
    for (std::size_t i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "line-%011zu\n", i / 2);
        bytes.replace(i * numbered_line_bytes, numbered_line_bytes, line, numbered_line_bytes);
    }
    return bytes;
}

// Expects the rows and the summary to be those of the file's first k lines, for some k of at
// most `most`; returns k.
inline std::size_t expect_rows_of_a_prefix(const std::vector<std::string>& rows, const std::string& summary,
                                           std::size_t most) {
    std::map<std::uint64_t, std::uint64_t> counts;  // by number
    std::uint64_t total = 0;
    for (const std::string& row : rows) {
        unsigned long long count = 0, number = 0;
        int end = 0;
        bool parsed = std::sscanf(row.c_str(), "%7llu  line-%11llu%n", &count, &number, &end) == 2 &&
                      static_cast<std::size_t>(end) == row.size() && row.size() == 9 + numbered_line_bytes - 1 &&
                      row.compare(9, 5, "line-") == 0;
        EXPECT_TRUE(parsed) << "not a line of the file: " << ::testing::PrintToString(row);
        if (!parsed) return 0;
        EXPECT_TRUE(counts.emplace(number, count).second) << row;
        total += count;
    }
    std::uint64_t next = 0;
    for (const auto& [number, count] : counts) {
        EXPECT_EQ(number, next) << "a number is missing before " << number;
        bool last = number + 1 == counts.size();
        EXPECT_TRUE(count == 2 || (last && count == 1)) << "line-" << number << " counted " << count;
        ++next;
    }
    EXPECT_LE(total, most);
    EXPECT_EQ(summary, "linetally: " + std::to_string(counts.size()) + " distinct line(s) in " + std::to_string(total) +
                           " total line(s)");
    return static_cast<std::size_t>(total);
}
