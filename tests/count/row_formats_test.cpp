// The report's output formats as bytes: known rows of every format, shares to the hundredth,
// the codecs they rest on, and every row read back as exactly the count and text it was
// written from, also when it is written through a small block a part at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "count/report/row_formats.h"
#include "count/report/row_reading.h"
#include "count/report/text_codecs.h"

namespace {

// The returned row has no line feed, unlike what put_styled_row writes into a block. StyledRow
// holds a pointer and a length, so text has to stay alive only until append_styled_row returns.
std::string row_of(const RowStyle& style, std::uint64_t count, std::uint64_t running, const std::string& text) {
    std::string line;
    append_styled_row(line, style, StyledRow{count, running, text.data(), text.size()});
    return line;
}

// The total is the whole that both share columns are measured against. Callers leave it at 0 when
// the style has no share column, or when they need only the header, whose words do not depend on
// it.
RowStyle style_of(RowFormat format, bool percent = false, bool cumulative = false, std::uint64_t total = 0) {
    return RowStyle{format, percent, cumulative, total};
}

// The readers undo escapes in place, within the line, so each reads a copy of it.
bool read_tsv(std::string line, std::size_t shares, std::uint64_t& count, std::string& text) {
    // row.text points into this function's own copy of the line, so the bytes are copied out
    // before returning. A refused line returns early and leaves count and text as the caller had
    // them.
    CountedText row;
    // tsv_row_reader picks the reader for a given number of share columns, which is why the header
    // has to be parsed before its rows.
    if (!tsv_row_reader(shares)(line.data(), line.size(), row)) return false;
    // Undoing an escape only shortens the text: \t goes from two bytes to one, \x01 from four to
    // one. The result must therefore still lie inside the line it was read from.
    EXPECT_TRUE(row.text >= line.data() && row.text + row.length <= line.data() + line.size());
    count = row.count;
    text.assign(row.text, row.length);
    return true;
}

bool read_jsonl(std::string line, std::uint64_t& count, std::string& text) {
    CountedText row;
    if (!read_jsonl_row(line.data(), line.size(), row)) return false;
    EXPECT_TRUE(row.text >= line.data() && row.text + row.length <= line.data() + line.size());
    count = row.count;
    text.assign(row.text, row.length);
    return true;
}

// ---- Shares ------------------------------------------------------------------------------

TEST(Shares, AreHundredthsOfAPercentRoundedToTheNearestWithHalvesUp) {
    // Shares are whole numbers of hundredths of a percent, so 10000 is 100.00% and 1 of 8 is 1250,
    // printed as 12.50.
    struct Case {
        std::uint64_t part, whole;
        std::uint32_t hundredths;
    };
    // The cases near UINT64_MAX matter because part * 10000 does not fit in 64 bits there. In the
    // last case a twentieth of UINT64_MAX is 922337203685477580.75, so the part lies just above 5%
    // and still rounds to 500.
    const Case cases[] = {
        {1, 3, 3333},             // 33.333...
        {2, 3, 6667},             // 66.666...
        {1, 8, 1250},             // 12.5 exactly
        {1, 20000, 1},            // 0.005: a half, rounded up
        {1, 20001, 0},            // just below the half
        {3, 40000, 1},            // 0.0075
        {1, 80000, 0},            // 0.00125
        {7, 7, 10000},
        {0, 5, 0},
        {5, 0, 0},                // no total: nothing to share
        {UINT64_MAX, UINT64_MAX, 10000},
        {UINT64_MAX / 2, UINT64_MAX, 5000},
        {UINT64_MAX - 1, UINT64_MAX, 10000},
        {1, UINT64_MAX, 0},
        {std::uint64_t{1} << 53, (std::uint64_t{1} << 53) + 1, 10000},
        {922337203685477581, UINT64_MAX, 500},  // 5.0000000000000000054...
    };
    for (const Case& c : cases)
        EXPECT_EQ(share_hundredths(c.part, c.whole), c.hundredths) << c.part << " of " << c.whole;
}

// Against long division in decimal, digit by digit, on seeded parts and wholes of every size.
TEST(Shares, AgreeWithLongDivisionOnSeededValues) {
    // The fixed seed makes a failing round come back on every run.
    std::mt19937_64 random(27);
    for (int round = 0; round < 20000; ++round) {
        // Shifting by 0 to 63 bits spreads the wholes over every magnitude, where plain 64-bit
        // draws would nearly all be huge. Setting the lowest bit keeps the whole above zero for
        // the remainder and divisions below.
        std::uint64_t whole = (random() >> (random() % 64)) | 1;
        // A remainder stays below the whole, so the one added in every seventh round is what lets
        // the part equal the whole and reach 10000.
        std::uint64_t part = random() % whole + (round % 7 == 0 ? 1 : 0);
        part = std::min(part, whole);
        // part / whole = 0.d1 d2 d3 ... (or 1 exactly); hundredths of a percent are four digits.
        unsigned __int128 rest = part;
        std::uint32_t digits = 0;
        // Each step brings down one decimal digit. For 2 of 3 the digits are 6666 with 2 left
        // over. When part equals whole, the first step yields 10 and the other three append zeros,
        // giving 10000. The remainder is 128 bits wide because ten times a 64-bit value can
        // overflow.
        for (int i = 0; i < 4; ++i) {
            rest *= 10;
            digits = digits * 10 + static_cast<std::uint32_t>(rest / whole);
            rest %= whole;
        }
        // Comparing twice the remainder with the whole finds the half without dividing. 1 of 20000
        // leaves 10000 after four digits, twice that equals the whole, and the share rounds up to
        // 1.
        bool round_up = rest * 2 >= whole;
        ASSERT_EQ(share_hundredths(part, whole), digits + (round_up ? 1 : 0)) << part << " of " << whole;
    }
}

// ---- Known rows --------------------------------------------------------------------------

TEST(KnownRows, EveryFormatWritesItsDocumentedBytes) {
    // The running count feeds the cumulative column and the count feeds the percent column, both
    // against style.total: 8 with a running 240 of 240 gives 3.33% and 100.00%.
    struct Case {
        RowStyle style;
        std::uint64_t count, running;
        std::string text, row;
    };
    // The formats treat the same bytes differently. 0x7F is escaped in TSV but stays raw in JSON,
    // and a byte that is not UTF-8 passes through TSV and CSV unchanged. JSON shows it as U+FFFD
    // and adds the exact bytes in base64. CSV quotes an empty text and blanks at either end, but
    // not a tab inside. Some literals are split, as in "a\xff" "b", because b would otherwise be
    // read as another hex digit.
    const Case cases[] = {
        {style_of(RowFormat::text), 38, 38, "INFO x", "     38  INFO x"},
        {style_of(RowFormat::text, true, false, 240), 38, 38, "INFO x", "     38   15.83%  INFO x"},
        {style_of(RowFormat::text, true, true, 240), 8, 240, "e", "      8    3.33%  100.00%  e"},
        {style_of(RowFormat::text, false, true, 3), 123456789012, 1, "", "123456789012   33.33%  "},
        {style_of(RowFormat::tsv), 3, 3, "a\tb\\c\rd\x01\x7f\xc3\xa9\xff", "3\ta\\tb\\\\c\\rd\\x01\\x7f\xc3\xa9\xff"},
        {style_of(RowFormat::tsv, true, true, 8), 1, 8, " x ", "1\t12.50\t100.00\t x "},
        {style_of(RowFormat::csv), 2, 2, "plain text", "2,plain text"},
        {style_of(RowFormat::csv), 2, 2, "a,b", "2,\"a,b\""},
        {style_of(RowFormat::csv), 2, 2, "say \"hi\"", "2,\"say \"\"hi\"\"\""},
        {style_of(RowFormat::csv), 2, 2, "cr\rin", "2,\"cr\rin\""},
        {style_of(RowFormat::csv), 2, 2, " lead", "2,\" lead\""},
        {style_of(RowFormat::csv), 2, 2, "trail\t", "2,\"trail\t\""},
        {style_of(RowFormat::csv), 2, 2, "", "2,\"\""},
        {style_of(RowFormat::csv), 2, 2, "in\tside \xff", "2,in\tside \xff"},
        {style_of(RowFormat::csv, true, false, 3), 2, 2, "x", "2,66.67,x"},
        {style_of(RowFormat::jsonl), 5, 5, "a \"q\" \\", "{\"count\": 5, \"line\": \"a \\\"q\\\" \\\\\"}"},
        {style_of(RowFormat::jsonl), 5, 5, "\t\r\x01\x1f\x7f/", "{\"count\": 5, \"line\": \"\\t\\r\\u0001\\u001f\x7f/\"}"},
        {style_of(RowFormat::jsonl), UINT64_MAX, 0, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "{\"count\": 18446744073709551615, \"line\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}"},
        {style_of(RowFormat::jsonl), 1, 0, "a\xff" "b",
         "{\"count\": 1, \"line\": \"a\xef\xbf\xbd" "b\", \"line_base64\": \"Yf9i\"}"},
        {style_of(RowFormat::jsonl), 1, 0, "\xed\xa0\x80",  // an encoded surrogate: three bad bytes
         "{\"count\": 1, \"line\": \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\", \"line_base64\": \"7aCA\"}"},
        {style_of(RowFormat::jsonl, true, true, 3), 1, 2, "", "{\"count\": 1, \"percent\": 33.33, \"cumulative\": 66.67, \"line\": \"\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(row_of(c.style, c.count, c.running, c.text), c.row);
}

// An empty string stands for no header: JSON rows carry their own key names, and text rows have
// none even with share columns.
TEST(KnownRows, HeadersNameTheColumnsOfTsvAndCsvOnly) {
    EXPECT_EQ(header_line(style_of(RowFormat::tsv)), "count\tline");
    EXPECT_EQ(header_line(style_of(RowFormat::tsv, true, true)), "count\tpercent\tcumulative\tline");
    EXPECT_EQ(header_line(style_of(RowFormat::csv, false, true)), "count,cumulative,line");
    EXPECT_EQ(header_line(style_of(RowFormat::jsonl, true, true)), "");
    EXPECT_EQ(header_line(style_of(RowFormat::text, true)), "");
    for (bool percent : {false, true}) {
        for (bool cumulative : {false, true}) {
            std::string header = header_line(style_of(RowFormat::tsv, percent, cumulative));
            // No header here has nine share columns, so a parser that reported success without
            // setting the number would be caught.
            std::size_t shares = 9;
            ASSERT_TRUE(parse_tsv_header(header.data(), header.size(), shares)) << header;
            // The parser tells how many share columns there are, not which: percent alone and
            // cumulative alone both give 1.
            EXPECT_EQ(shares, std::size_t{percent} + std::size_t{cumulative});
            // The longest header, with both shares, is count, percent, cumulative and line with
            // three tabs between them: 29 bytes.
            EXPECT_LE(header.size(), longest_tsv_header);
        }
    }
}

// The word must match exactly, in case and without blanks around it. A refused word leaves the
// format untouched, so it is still the jsonl set by the first call.
TEST(KnownRows, FormatNamesAreTheFourWords) {
    RowFormat format = RowFormat::text;
    EXPECT_TRUE(parse_row_format("jsonl", format));
    EXPECT_EQ(format, RowFormat::jsonl);
    for (const char* word : {"", "JSONL", "json", "tsv ", "Text"}) {
        EXPECT_FALSE(parse_row_format(word, format)) << word;
        EXPECT_EQ(format, RowFormat::jsonl);
    }
}

// ---- Codecs ------------------------------------------------------------------------------

TEST(Codecs, Base64HasTheTestVectorsOfItsStandardAndOneFormOnly) {
    const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& [bytes, text] : vectors) {
        // The buffer takes its size from base64_length and is then cut to the length put_base64
        // reports. A byte counted but not written would show up as a question mark.
        std::string encoded(base64_length(bytes.size()), '?');
        encoded.resize(put_base64(encoded.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        EXPECT_EQ(encoded, text);
        std::string decoded = text;
        std::size_t written = 0;
        // Input and output are the same buffer. Up to three bytes come out of four characters, so
        // writing stays behind reading.
        EXPECT_TRUE(decode_base64(decoded.data(), decoded.size(), decoded.data(), written));
        EXPECT_EQ(decoded.substr(0, written), bytes);
    }
    // One form only means that leftover bits must be zero. "Zg==" and "Zh==" would both give the
    // byte f, but h leaves a bit set below it, so only the first is accepted. Padding in the
    // middle, blanks, line feeds and the URL alphabet's minus are refused as well.
    for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "====", "Zm=v"}) {
        char decoded[16];
        std::size_t written = 0;
        EXPECT_FALSE(decode_base64(bad, std::string_view(bad).size(), decoded, written)) << bad;
    }
}

TEST(Codecs, Utf8IsWellFormedExactlyAsUnicodeDefinesIt) {
    // Both sides of each limit are tried: C2 80 is U+0080, the first character that needs two
    // bytes, while C1 BF would spell U+007F, which fits in one.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii \x7f", true},
        {"\xc2\x80\xdf\xbf", true},                 // two bytes, both ends
        {"\xe0\xa0\x80\xef\xbf\xbf", true},         // three bytes
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true}, // four bytes, up to U+10FFFF
        {"\xed\x9f\xbf\xee\x80\x80", true},         // either side of the surrogates
        {"\xc0\x80", false},                        // overlong NUL
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},                    // overlong three bytes
        {"\xf0\x8f\xbf\xbf", false},                // overlong four bytes
        {"\xed\xa0\x80", false},                    // a surrogate
        {"\xf4\x90\x80\x80", false},                // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},                            // stray continuation
        {"\xc3", false},                            // cut short
        {"\xe2\x82", false},
        {"\xc3\x28", false},
        {"\xff", false},
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes.data(), bytes.size()), valid) << bytes;
}

// ---- Round trips -------------------------------------------------------------------------

// Texts of every kind a line can be: tabs, commas, quotes, backslashes, CR inside, blanks at
// the ends, control bytes, valid UTF-8 of every length and bytes that are not UTF-8.
std::string random_text(std::mt19937_64& random, std::size_t longest) {
    // Pieces can join into something new: a lone \xc3 followed by \x80 becomes a valid character.
    // "\\t" is a backslash and a t, which must not come back as a tab. A genuine U+FFFD is in the
    // list because it must stay distinct from one that replaces a bad byte. No piece holds a line
    // feed or a NUL, since neither can be part of a line's text.
    static const std::vector<std::string> pieces = {
        "a", "Z", "0", " ", "\t", ",", "\"", "\\", "\r", "\x01", "\x1b", "\x7f", "/", "{", "}", ":", "\\t", "\\x41",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\x80", "\xc3", "\xed\xa0\x80", "\xe2\x82",
        "\xef\xbf\xbd", "\\u00e9",
    };
    std::string text;
    // The limit counts pieces, not bytes, and a piece can be up to six bytes long.
    for (std::size_t n = random() % (longest + 1); n > 0; --n) text += pieces[random() % pieces.size()];
    return text;
}

std::uint64_t random_count(std::mt19937_64& random) {
    std::uint64_t count = random() >> (random() % 64);
    // A count of zero is raised to one because the readers refuse rows that count nothing.
    return count == 0 ? 1 : count;
}

TEST(RoundTrips, TsvAndJsonLinesRowsReadBackAsTheirCountAndText) {
    std::mt19937_64 random(2701);
    for (int round = 0; round < 20000; ++round) {
        std::string text = random_text(random, 12);
        std::uint64_t count = random_count(random);
        bool percent = random() % 2, cumulative = random() % 2;
        std::uint64_t total = count + random() % 1000;

        RowStyle tsv = style_of(RowFormat::tsv, percent, cumulative, total);
        // The running count equals the total, so a cumulative column in this test reads 100.00.
        std::string row = row_of(tsv, count, total, text);
        std::string header = header_line(tsv);
        std::size_t shares = 0;
        ASSERT_TRUE(parse_tsv_header(header.data(), header.size(), shares));
        std::uint64_t read_count = 0;
        // The old content shows that the reader really sets the text, also when the row's text is
        // empty.
        std::string read_text = "left over";
        ASSERT_TRUE(read_tsv(row, shares, read_count, read_text)) << row;
        ASSERT_EQ(read_count, count);
        ASSERT_EQ(read_text, text) << row;
        ASSERT_EQ(row.find('\n'), std::string::npos);
        // One tab follows the count and one follows each share. Any further tab would be an
        // unescaped one from the text, and would shift the columns.
        ASSERT_EQ(std::count(row.begin(), row.end(), '\t'), static_cast<long>(1 + shares));

        RowStyle jsonl = style_of(RowFormat::jsonl, percent, cumulative, total);
        row = row_of(jsonl, count, total, text);
        ASSERT_TRUE(read_jsonl(row, read_count, read_text)) << row;
        ASSERT_EQ(read_count, count);
        ASSERT_EQ(read_text, text) << row;
        // The row must be valid UTF-8 even when the text is not, and line_base64 appears exactly
        // in that case. Searching the whole row for the key is sound because no piece of random
        // text can spell it.
        ASSERT_TRUE(is_valid_utf8(row.data(), row.size())) << row;
        ASSERT_EQ(row.find("line_base64") != std::string::npos, !is_valid_utf8(text.data(), text.size())) << row;
    }
}

// A row written through a block of any size at or above the least, part by part, is the row
// written in one piece.
TEST(RoundTrips, RowsWrittenPartByPartAreTheRowsWrittenWhole) {
    std::mt19937_64 random(2702);
    const RowFormat formats[] = {RowFormat::text, RowFormat::tsv, RowFormat::csv, RowFormat::jsonl};
    std::vector<char> block(row_part_room + 4096);
    for (int round = 0; round < 600; ++round) {
        std::string text = random_text(random, round % 10 == 0 ? 40000 : 300);
        RowStyle style = style_of(formats[round % 4], random() % 2, random() % 2, 1 + random() % 100);
        StyledRow row{random_count(random), style.total / 2, text.data(), text.size()};
        // whole_row_room has to cover the escaped text, the columns and the closing line feed,
        // since the row must be done after this single call.
        std::string whole(whole_row_room(text.size()), '\0');
        // RowProgress remembers how far a row has been written, so each row, and each way of
        // writing it, starts with a fresh one.
        RowProgress progress;
        whole.resize(static_cast<std::size_t>(put_styled_row(whole.data(), whole.size(), style, row, progress) -
                                              whole.data()));
        ASSERT_TRUE(progress.done());
        ASSERT_EQ(whole.back(), '\n');

        std::string in_parts;
        RowProgress parts;
        while (!parts.done()) {
            // The room varies from row_part_room to the whole block, so the cuts between parts
            // fall at different places in the row.
            std::size_t room = row_part_room + random() % (block.size() - row_part_room + 1);
            char* end = put_styled_row(block.data(), room, style, row, parts);
            ASSERT_LE(end - block.data(), static_cast<std::ptrdiff_t>(room));
            // Every call has to write something, or this loop would never end.
            ASSERT_GT(end - block.data(), 0);
            in_parts.append(block.data(), end);
        }
        ASSERT_EQ(in_parts, whole) << "round " << round;
    }
}

// ---- Lines that are no rows --------------------------------------------------------------

TEST(Refused, TsvLinesThatNoReportPrints) {
    // The number beside each line is how many share columns its header promised. "1\t50.00\tx"
    // fails with 0 because 50.00 then belongs to the text and a raw tab follows it. Shares need
    // exactly two decimals, so 1.5 is refused, and 18446744073709551616 is one more than a 64-bit
    // count can hold.
    const std::pair<std::string, std::size_t> cases[] = {
        {"0\tx", 0},        {"01\tx", 0},          {"-1\tx", 0},            {"1 \tx", 0},
        {"1\ta\tb", 0},     {"1\tbad\\q", 0},      {"1\tend\\", 0},        {"1\t\\x4", 0},
        {"1\t\\x00", 0},    {"1\t\\n", 0},         {"1\tcr\r", 0},
        {"1\t\x01", 0},     {"18446744073709551616\tx", 0},                  {"1", 0},
        {"1\tx", 2},        {"1\t1.5\t2.00\tx", 2}, {"1\t1000.00\t1.00\tx", 2},
        {"1\t.50\t1.00\tx", 2}, {"", 0},           {"1\t50.00\tx", 0},
    };
    for (const auto& [line, shares] : cases) {
        std::uint64_t count;
        std::string text;
        EXPECT_FALSE(read_tsv(line, shares, count, text)) << line;
    }
    std::size_t shares = 0;
    // Names are compared with their case, and the columns must come in the printed order, percent
    // before cumulative.
    for (const char* header : {"count", "count\tline\t", "Count\tline", "count\tcumulative\tpercent\tline", "count,line"})
        EXPECT_FALSE(parse_tsv_header(header, std::string_view(header).size(), shares)) << header;
}

TEST(Refused, JsonLinesThatNoReportPrints) {
    // Some of these are valid JSON and still refused: a repeated or unknown key, a count written
    // as 1.0 or 1e3, and a text holding a line feed or a NUL, which no counted line contains.
    // "AA==" decodes to a single zero byte. Half of a surrogate pair is refused because it has no
    // UTF-8 form.
    const char* cases[] = {
        "",
        "{}",
        "{\"line\": \"x\"}",
        "{\"count\": 1}",
        "{\"count\": 0, \"line\": \"x\"}",
        "{\"count\": 01, \"line\": \"x\"}",
        "{\"count\": 1.0, \"line\": \"x\"}",
        "{\"count\": 1e3, \"line\": \"x\"}",
        "{\"count\": -1, \"line\": \"x\"}",
        "{\"count\": \"1\", \"line\": \"x\"}",
        "{\"count\": 18446744073709551616, \"line\": \"x\"}",
        "{\"count\": 1, \"line\": \"x\", \"count\": 2}",
        "{\"count\": 1, \"line\": \"x\", \"extra\": 2}",
        "{\"count\": 1, \"line\": \"x\"} x",
        "{\"count\": 1, \"line\": \"x\",}",
        "{\"count\": 1 \"line\": \"x\"}",
        "{\"count\": 1, \"line\": \"x\"",
        "{\"count\": 1, \"line\": \"tab\tinside\"}",
        "{\"count\": 1, \"line\": \"\\ud800\"}",
        "{\"count\": 1, \"line\": \"\\udc00\"}",
        "{\"count\": 1, \"line\": \"\\ud800\\u0041\"}",
        "{\"count\": 1, \"line\": \"\\x41\"}",
        "{\"count\": 1, \"line\": \"\\u00\"}",
        "{\"count\": 1, \"line\": \"raw \xff\"}",
        "{\"count\": 1, \"line\": \"nul \\u0000\"}",
        "{\"count\": 1, \"line\": \"lf \\n\"}",
        "{\"count\": 1, \"line\": \"x\", \"line_base64\": \"Zg=\"}",
        "{\"count\": 1, \"line\": \"x\", \"line_base64\": \"AA==\"}",  // a NUL
        "{\"count\": 1, \"line\": \"x\", \"percent\": 1.}",
        "{\"count\": 1, \"line\": \"x\", \"percent\": \"1\"}",
        "[1, \"x\"]",
    };
    for (const char* line : cases) {
        std::uint64_t count;
        std::string text;
        EXPECT_FALSE(read_jsonl(line, count, text)) << line;
    }
}

// Other tools rewrite JSON in their own spacing and order (jq -c drops the blanks): still rows.
TEST(Accepted, JsonLinesInAnySpacingAndOrderWithJsonEscapes) {
    const std::pair<const char*, std::string> cases[] = {
        {"{\"count\":3,\"line\":\"a\"}", "a"},
        {" { \"line\" : \"b\" , \"count\" : 3 } \r", "b"},
        {"{\"count\":3,\"percent\":-1.5e+2,\"line\":\"\\u00e9\\/\\b\\f\\ud83d\\ude00\"}", "\xc3\xa9/\b\f\xf0\x9f\x98\x80"},
        {"{\"line_base64\":\"/w==\",\"count\":3,\"line\":\"\xef\xbf\xbd\"}", "\xff"},
        {"{\"count\":3,\"line\":\"\"}", ""},
        {"{\"count\":3,\"line\":\"ends in CR\\r\"}", "ends in CR\r"},  // as a line's CRs before a NUL
    };
    for (const auto& [line, text] : cases) {
        std::uint64_t count = 0;
        std::string read;
        ASSERT_TRUE(read_jsonl(line, count, read)) << line;
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(read, text);
    }
    // The first byte decides the form: c begins a TSV header and { a JSON row. A text row begins
    // with padding blanks, or with a digit once the count fills its seven columns.
    EXPECT_EQ(report_form('c'), ReportForm::tsv);
    EXPECT_EQ(report_form('{'), ReportForm::jsonl);
    EXPECT_EQ(report_form(' '), ReportForm::text);
    EXPECT_EQ(report_form('1'), ReportForm::text);
}

}  // namespace
