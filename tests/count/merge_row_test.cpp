// Report rows read back: a line is a row exactly when it is what the report prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "count/report/rows.h"

namespace {

bool parses(const std::string& line, ParsedRow& row) {
    return parse_row(line.data(), line.size(), row);
}

TEST(MergeRow, EveryRowTheReportPrintsReadsBackAsItsCountAndText) {
    const std::uint64_t counts[] = {1, 9, 10, 999999, 9999999, 10000000, 123456789012, UINT64_MAX};
    const std::string texts[] = {"", " ", "a", "  two spaces first", "tab\tinside", "inner\rCR", "ends in CR\r\r", "\xff\xfe\x80",
                                 std::string(3 << 20, 'x')};
    for (std::uint64_t count : counts) {
        for (const std::string& text : texts) {
            std::string line = format_row(count, text.data(), text.size());
            ParsedRow row;
            ASSERT_TRUE(parses(line, row)) << line.substr(0, 40);
            EXPECT_EQ(row.count, count);
            EXPECT_EQ(std::string(row.text, row.length), text);
        }
    }
}

// Rows damaged at random, a byte at a time: whatever is accepted must print as exactly the
// line it was read from, with a text that no count could have made otherwise.
TEST(MergeRow, ADamagedRowIsARowOnlyWhenTheReportWouldPrintIt) {
    const unsigned seed = 1224;
    std::mt19937_64 random(seed);
    const char alphabet[] = {' ', ' ', '0', '1', '9', '\t', '\r', '\0', 'a', '-', '+'};
    int accepted = 0, refused = 0;
    for (int round = 0; round < 200000; ++round) {
        std::uint64_t count = random() >> (random() % 64);
        std::string line = format_row(count == 0 ? 1 : count, "ab", 2);
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            std::size_t at = random() % (line.size() + 1);
            char byte = alphabet[random() % sizeof alphabet];
            switch (random() % 3) {
                case 0: line.insert(at, 1, byte); break;
                case 1: if (at < line.size()) line.erase(at, 1); break;
                default: if (at < line.size()) line[at] = byte; break;
            }
        }
        ParsedRow row;
        if (!parses(line, row)) {
            ++refused;
            continue;
        }
        ++accepted;
        std::string text(row.text, row.length);
        ASSERT_EQ(format_row(row.count, row.text, row.length), line) << "seed " << seed << " round " << round;
        ASSERT_GE(row.count, 1u);
        ASSERT_EQ(text.find('\0'), std::string::npos);
    }
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(refused, 1000);
}

}  // namespace
