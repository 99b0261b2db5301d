// Formats told apart by their first bytes.
#include <gtest/gtest.h>

#include <string>

#include "count/engine/compressed_format.h"

namespace {

// One row of the table: the bytes offered and the answer expected for them. `all` says that no
// further bytes will come, so every row with it set expects `decided`. A row with `decided` false
// has format none for now, since more bytes could still change the answer.
struct GuessCase {
    std::string bytes;
    bool all;
    CompressedFormat format;
    bool decided;
};

FormatGuess guess(const std::string& bytes, bool all) {
    return guess_format(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), all);
}

using namespace std::string_literals;

TEST(FormatGuess, FirstBytesNameTheFormatOrRuleThemAllOut) {
    // The s suffix keeps NUL bytes: the first row is four bytes long, where a plain literal turned
    // into a string would end at three. The xz rows split the literal after \xfd because 7 is a
    // hex digit and would be taken into the escape.
    const GuessCase cases[] = {
        {"\x1f\x8b\x08\x00"s, false, CompressedFormat::gzip, true},
        {"\x1f\x8b\x08"s, true, CompressedFormat::gzip, true},
        {"\x1f\x8b"s, false, CompressedFormat::none, false},  // could still be gzip
        {"\x1f\x8b"s, true, CompressedFormat::none, true},    // two bytes and the end: plain
        {"\x1f\x8b\x07"s, false, CompressedFormat::none, true},  // not deflate
        {"\x28\xb5\x2f\xfd\x24"s, false, CompressedFormat::zstd, true},
        {"\x50\x2a\x4d\x18"s, false, CompressedFormat::none, true},  // a skippable frame alone is no zstd file
        {"\xfd" "7zXZ\x00"s, false, CompressedFormat::xz, true},
        {"\xfd" "7zXZ"s, false, CompressedFormat::none, false},
        {"BZh91AY&SY"s, false, CompressedFormat::bzip2, true},
        {"BZh1\x17\x72\x45\x38\x50\x90"s, false, CompressedFormat::bzip2, true},  // bzip2 of nothing
        {"BZh9"s, false, CompressedFormat::none, false},
        {"BZh9 is a line"s, false, CompressedFormat::none, true},
        {"BZh0"s, false, CompressedFormat::none, true},
        {"GET /index\n"s, false, CompressedFormat::none, true},
        {"B"s, false, CompressedFormat::none, false},
        {"x"s, false, CompressedFormat::none, true},  // one byte settles a plain pipe
        {""s, false, CompressedFormat::none, false},
        {""s, true, CompressedFormat::none, true},
    };
    // PrintToString names the failing row readably, though many rows hold unprintable bytes.
    for (const GuessCase& c : cases) {
        FormatGuess got = guess(c.bytes, c.all);
        EXPECT_EQ(got.format, c.format) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got.decided, c.decided) << testing::PrintToString(c.bytes);
    }
}

// Once one member has been read, only another of the same format may follow. A skippable zstd
// frame is accepted here, while the table above refuses one as the start of an input.
TEST(FormatGuess, NextMemberAcceptsOnlyItsOwnFormat) {
    auto next = [](CompressedFormat format, const std::string& bytes, bool all) {
        return guess_next_member(format, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), all);
    };
    EXPECT_EQ(next(CompressedFormat::gzip, "\x1f\x8b\x08"s, false).format, CompressedFormat::gzip);
    EXPECT_EQ(next(CompressedFormat::zstd, "\x5e\x2a\x4d\x18"s, false).format, CompressedFormat::zstd);
    EXPECT_EQ(next(CompressedFormat::xz, "\x28\xb5\x2f\xfd"s, false).format, CompressedFormat::none);
    EXPECT_TRUE(next(CompressedFormat::gzip, "garbage"s, false).decided);
    // A single 1f may be the start of another gzip member, so the answer waits for more bytes;
    // with the end known, the next line expects it settled.
    EXPECT_FALSE(next(CompressedFormat::gzip, "\x1f"s, false).decided);
    EXPECT_TRUE(next(CompressedFormat::gzip, "\x1f"s, true).decided);
}

}  // namespace
