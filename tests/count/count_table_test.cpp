// The counting engine: line splitting, keys, totals, report order, row selection, self-test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "count/engine/count_table.h"
#include "count/engine/key_hash.h"
#include "count/engine/line_scan.h"
#include "count/front/counting.h"
#include "count/front/selftest.h"
#include "count/report/report.h"

namespace {

using Rows = std::vector<std::pair<std::uint64_t, std::string>>;

// Writes `bytes` to a real temporary file and counts it back with the given read buffer size.
int count_bytes(const std::string& bytes, bool fold, std::size_t buffer_size = read_buffer_size) {
    // The table functions take no table argument, so the counts of one test are still there for
    // the next. Clearing here makes each call stand alone, and what it leaves behind is what
    // table_total, table_distinct, count_of and sorted_entries then read.
    reset_table();
    // tmpfile opens in binary update mode, so CR and NUL bytes reach the reader unchanged. The
    // rewind below is required between writing and reading on such a stream, and it also returns
    // to the first byte.
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::rewind(file);
    int error = read_lines(file, fold, buffer_size);
    std::fclose(file);
    return error;
}

// Copies each entry into an owned string, so the rows can be compared without holding on to the
// table's entries. The length is passed explicitly, and the count goes first to match the pairs
// written out in the expected rows.
Rows table_rows(SortOrder order) {
    std::vector<const CountEntry*> entries;
    EXPECT_TRUE(sorted_entries(order, entries));
    Rows rows;
    for (const CountEntry* e : entries) rows.emplace_back(e->count, std::string(entry_text(*e), entry_length(*e)));
    return rows;
}

struct InputCase {
    const char* name;
    // A std::string rather than a char pointer, so that an input can hold NUL bytes. Such inputs
    // need the s suffix, because a plain literal would be cut at its first NUL on conversion.
    std::string bytes;
    bool fold;
    std::uint64_t total;
    Rows by_count;  // count order; distinct is its size
};

const std::vector<InputCase>& input_cases() {
    using namespace std::string_literals;
    // For example, "a\r\nb\n\nb" holds the lines a, b, the empty line and an unterminated b. That
    // makes a total of 4 and three distinct rows, b with 2 first and then the ties at 1 in byte
    // order, the empty text before a.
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
        {"lines longer than the read buffer and an arena block", std::string(300000, 'x') + "\r\nshort\n" +
             std::string(300000, 'x') + "\n" + std::string(200000, 'y'), false, 4,
         {{2, std::string(300000, 'x')}, {1, "short"}, {1, std::string(200000, 'y')}}},
        {"upper case sorts before lower case", "b\na\nB\nA\n", false, 4, {{1, "A"}, {1, "B"}, {1, "a"}, {1, "b"}}},
    };
    return cases;
}

TEST(CountTable, CountsEachInputWholeAndAcrossEveryBufferSplit) {
    for (const InputCase& c : input_cases()) {
        SCOPED_TRACE(c.name);
        // Tiny buffers move the read boundary to every place where it could matter. With one byte
        // per read, a CR and its LF, or a line's text and its NUL, are always split, while the
        // default size takes the short inputs whole. The expected rows are the same for each size.
        for (std::size_t buffer_size : {read_buffer_size, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
            SCOPED_TRACE(buffer_size);
            ASSERT_EQ(count_bytes(c.bytes, c.fold, buffer_size), 0);
            EXPECT_EQ(table_total(), c.total);
            EXPECT_EQ(table_distinct(), c.by_count.size());
            EXPECT_EQ(table_rows(SortOrder::count), c.by_count);
        }
    }
}

// In count order b would lead with its 2. Here it comes last, and the empty line comes first
// because it is a prefix of every text.
TEST(CountTable, AlphaOrderIgnoresCounts) {
    count_bytes("a\r\nb\n\nb", false);
    EXPECT_EQ(table_rows(SortOrder::alpha), (Rows{{1, ""}, {1, "a"}, {2, "b"}}));
    count_bytes(sample_text, false);
    EXPECT_EQ(table_rows(SortOrder::alpha), (Rows{{1, "Apple"}, {3, "apple"}, {2, "banana"}}));
}

// APPLE differs from a stored key only in case and appl is a proper prefix of one, so neither a
// folded nor a partial comparison would give the zeros expected here.
TEST(CountTable, CountOfMatchesExactKeysOnly) {
    count_bytes(sample_text, false);
    EXPECT_EQ(count_of("apple"), 3u);
    EXPECT_EQ(count_of("Apple"), 1u);
    EXPECT_EQ(count_of("APPLE"), 0u);
    EXPECT_EQ(count_of("appl"), 0u);
    // count_bytes clears the table first, so the 2 found below comes from these two lines alone
    // and not from the three apples of the sample.
    count_bytes("Apple\napple\n", true);
    EXPECT_EQ(count_of("Apple"), 0u);  // the key is folded, the text is not
    EXPECT_EQ(count_of("apple"), 2u);
}

TEST(CountTable, BucketHashKnownValues) {
    // An empty key takes no step of the hash, so the start value itself comes back.
    EXPECT_EQ(bucket_index("", 0), 0x0383);
    // In decimal, 0x0383 ^ 0x61 is 994, and 994 * 435 is 432390. Taking off 6 * 65536 leaves
    // 39174, which is 0x9906.
    EXPECT_EQ(bucket_index("a", 1), 0x9906);  // ((0x0383 ^ 0x61) * 0x01B3) mod 65536
    std::uint32_t h = 0x0383;
    // The cast matters for the last byte: where char is signed, 0xFF would widen to 0xFFFFFFFF and
    // flip bits 8 to 15 as well. Masking at each step gives the same result as masking once at the
    // end, since the low 16 bits of a product depend only on the low 16 bits of its factors.
    for (char c : std::string("linetally\xFF")) h = ((h ^ static_cast<unsigned char>(c)) * 0x01B3u) & 0xFFFFu;
    EXPECT_EQ(bucket_index("linetally\xFF", 10), h);
}

// The line scan hashes a line as it looks for its end; the table, the counted lines and count_of
// hash the key once found. Both must come to the same hash, folded or not, or lookups go astray.
TEST(CountTable, TheLineScanHashesTheKeyAsTheKeyHashDoes) {
    const std::string lines[] = {"",       "a",          "Mixed Case\r", "cr\rinside\r\r", "nul\0after\r",
                                 "\xC3\xA9t\xC3\xA9", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "tab\t\r\r\r"};
    for (const std::string& text : lines) {
        std::string buffer = text + "\n";
        for (bool fold : {false, true}) {
            ScannedLine line;
            // Folding is a template argument of scan_line, so the runtime flag has to choose
            // between two instantiations. The end pointer passed is the address of the LF itself,
            // one before the end of the buffer.
            bool found = fold ? scan_line<true>(buffer.data(), buffer.data() + buffer.size() - 1, true, line)
                              : scan_line<false>(buffer.data(), buffer.data() + buffer.size() - 1, true, line);
            ASSERT_TRUE(found);
            std::uint32_t hash = 0;
            std::size_t key_length = hash_key(text.data(), text.size(), fold, hash);
            // Without a NUL the key ends after the last byte that is not a CR, so "cr\rinside\r\r"
            // gives 9. For the empty text find_last_not_of returns npos, and npos + 1 wraps to 0.
            std::size_t stripped = text.find('\0') == std::string::npos ? text.find_last_not_of('\r') + 1 : key_length;
            EXPECT_EQ(line.key_length, stripped) << text;
            EXPECT_EQ(line.hash, key_hash(text.data(), line.key_length, fold)) << text << " fold " << fold;
        }
    }
}

// Many keys per bucket, long keys and keys of one length: compared against a plain map.
TEST(CountTable, AgreesWithAMapOnALargeMixedInput) {
    // A fixed seed makes the input the same on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::map<std::string, std::uint64_t> expected;
    std::string input;
    for (int i = 0; i < 300000; ++i) {
        std::string line = "k";
        line += std::to_string(random() % 150000);
        // One line in a thousand grows by 5000 to 7999 bytes, more than the 4096-byte buffer used
        // below, so these lines must be put together from several reads.
        if (i % 1000 == 0) line.append(5000 + random() % 3000, static_cast<char>('a' + i % 26));
        expected[line]++;
        input += line + (i % 3 ? "\n" : "\r\n");
    }
    ASSERT_EQ(count_bytes(input, false, 4096), 0);
    EXPECT_EQ(table_total(), 300000u);
    ASSERT_EQ(table_distinct(), expected.size());
    Rows alpha = table_rows(SortOrder::alpha);
    Rows want;
    // The map iterates in std::string order, which compares unsigned bytes. That is the order
    // expected of SortOrder::alpha, so no sorting is needed here.
    for (const auto& [text, count] : expected) want.emplace_back(count, text);
    EXPECT_EQ(alpha, want);
    for (const auto& [text, count] : expected) {
        if (count_of(text.c_str()) != count) FAIL() << text;
    }
}

// A line whose folded key lands in the same bucket as `key`.
std::string bucket_mate(const std::string& key) {
    std::uint16_t bucket = bucket_index(key.data(), key.size());
    // There is no upper bound: the loop ends at the first match. With 65536 possible buckets that
    // takes some tens of thousands of candidates on average. The candidates are lower case and
    // digits, so folding leaves them as they are.
    for (int i = 0;; ++i) {
        std::string candidate = "mate" + std::to_string(i);
        if (candidate != key && bucket_index(candidate.data(), candidate.size()) == bucket) return candidate;
    }
}

// Once the table is large, lines are looked up several at a time: a key that is new to the
// table and repeats within those few lines must still make exactly one entry, also when its
// bucket already holds other entries.
TEST(CountTable, NewKeysRepeatedCloseTogetherInALargeTable) {
    std::string input;
    // The mates go in first, so the buckets of these four keys are already occupied when the keys
    // themselves arrive.
    for (const char* key : {"fresh", "new", "again", "k1"}) input += bucket_mate(key) + '\n';
    for (int i = 0; i < 70000; ++i) {
        input += 'k';
        input += std::to_string(i) + '\n';
    }
    // Of these eight lines, three are spellings of fresh, three are new and two are k1, which the
    // loop above has already added once. All three keys therefore end at 3, and only fresh and new
    // add entries here.
    input += "Fresh\nk1\nfresh\nFRESH\nnew\nnew\nk1\nnew\n";
    for (int i = 0; i < 40; ++i) input += i % 2 ? "again\n" : "AGAIN\n";
    ASSERT_EQ(count_bytes(input, true), 0);
    EXPECT_EQ(table_distinct(), 70000u + 4 + 3);
    EXPECT_EQ(table_total(), 70000u + 4 + 8 + 40);
    Rows top = table_rows(SortOrder::count);
    top.resize(4);
    // The first AGAIN comes at i = 0, so that spelling is shown. The ties at 3 follow in byte
    // order, where the upper-case F sorts before k and n.
    EXPECT_EQ(top, (Rows{{40, "AGAIN"}, {3, "Fresh"}, {3, "k1"}, {3, "new"}}));
}

// Pairs of distinct keys whose whole 32-bit running hash agrees, so nothing but the bytes
// themselves tells them apart: a shared prefix, then a random suffix in which they differ.
std::vector<std::pair<std::string, std::string>> hash_twins(std::size_t prefix_length, std::size_t suffix_length) {
    // The start value ends in 0x0383 and the multiplier is that of the bucket hash, so the low 16
    // bits of this hash are the bucket. Twins therefore share a bucket too.
    auto full_hash = [](const std::string& key) {
        std::uint32_t h = 0x739D0383u;
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x01B3u;
        return h;
    };
    std::vector<std::pair<std::uint32_t, std::string>> seen;
    std::mt19937 random(static_cast<unsigned>(prefix_length * 100 + suffix_length));
    // 250000 keys form about 31 billion pairs. Over 2^32 hash values, an even spread would give
    // roughly seven collisions, so lowering this number soon leaves no twins.
    for (int i = 0; i < 250000; ++i) {
        std::string key(prefix_length, 'p');
        for (std::size_t k = 0; k < suffix_length; ++k) key += static_cast<char>(14 + random() % 242);  // no NUL, CR, LF
        seen.emplace_back(full_hash(key), key);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::pair<std::string, std::string>> twins;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Sorting has put equal hashes side by side. The comparison of the texts drops a key that
        // was merely drawn twice.
        if (seen[i].first == seen[i - 1].first && seen[i].second != seen[i - 1].second)
            twins.emplace_back(seen[i - 1].second, seen[i].second);
    }
    return twins;
}

TEST(CountTable, KeysWithEqualHashesStayApart) {
    // The shapes give keys of 5, 8, 12, 16, 17 and 40 bytes, differing either throughout or only
    // within their last 4 or 8 bytes.
    const std::pair<std::size_t, std::size_t> shapes[] = {{0, 5}, {0, 8}, {8, 4}, {8, 8}, {13, 4}, {36, 4}};
    for (const auto& [prefix, suffix] : shapes) {
        SCOPED_TRACE(prefix + suffix);
        auto twins = hash_twins(prefix, suffix);
        ASSERT_FALSE(twins.empty());
        std::string input;
        // Unequal counts tell the twins apart: merged they would show 3, and swapped they would
        // show 2 and 1.
        for (const auto& [a, b] : twins) input += a + '\n' + b + '\n' + b + '\n';
        ASSERT_EQ(count_bytes(input, false), 0);
        EXPECT_EQ(table_distinct(), 2 * twins.size());
        for (const auto& [a, b] : twins) {
            EXPECT_EQ(count_of(a.c_str()), 1u) << a;
            EXPECT_EQ(count_of(b.c_str()), 2u) << b;
        }
    }
}

TEST(CountTable, TiesBreakByUnsignedBytesAroundEveryPrefixLength) {
    // Texts that agree on their first eight or sixteen bytes and differ later, or only in length.
    const std::string p8 = "abcdefgh", p16 = "0123456789abcdef";
    const std::vector<std::string> texts = {
        p8 + "\xF0", p8, p8 + "A", p8.substr(0, 7), p16 + "\xF0", p16, p16 + "A", p16.substr(0, 15), p16 + "A\x01",
        p16 + p16 + "z", p16 + p16 + "Z",
    };
    // Both also stand in texts, which brings them to 2 while the others stay at 1. Between the
    // two, the digit 0 sorts before the letter a.
    std::string input = p8 + "\n" + p16 + "\n";  // these two come first in count order
    for (const std::string& text : texts) input += text + "\n";
    count_bytes(input, false);
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());  // std::string orders by unsigned bytes
    Rows by_count = {{2, p16}, {2, p8}};
    Rows alpha;
    for (const std::string& text : sorted) {
        if (text != p8 && text != p16) by_count.emplace_back(1, text);
        alpha.emplace_back(text == p8 || text == p16 ? 2 : 1, text);
    }
    EXPECT_EQ(table_rows(SortOrder::count), by_count);
    EXPECT_EQ(table_rows(SortOrder::alpha), alpha);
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
    // On Linux a directory can be opened for reading and only the read itself fails, so the error
    // has to come back through read_lines rather than from fopen.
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
    // The input gives a 3, b 2, c 1 and d 1. A minimum of 0 selects the same rows as 1, since no
    // entry has a count below 1. A negative minimum selects nothing, whereas a negative limit
    // means no limit and a limit of 0 shows no rows.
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
        // The leftovers show that run_selftest replaces the error lines and the status of the
        // result it is given. The second run also starts with the table the first one filled.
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
