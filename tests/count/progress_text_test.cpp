// How far a count has come, in words: the arithmetic of sizes, rates and time left, the two
// texts built from it, when they are shown, and what the terminal's status line writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "count/front/progress_text.h"
#include "count/front/status_line.h"

namespace {

TEST(ProgressText, SizesCountsAndTimesLeft) {
    struct SizeCase { double bytes; const char* text; };
    const SizeCase sizes[] = {
        {0, "0 B"}, {999, "999 B"}, {999.4, "999 B"}, {999.5, "1.0 KB"}, {1000, "1.0 KB"},
        {1234, "1.2 KB"}, {9949, "9.9 KB"}, {9950, "10 KB"}, {48e6, "48 MB"},
        {999499, "999 KB"}, {999500, "1.0 MB"}, {1.2e9, "1.2 GB"}, {4.8e9, "4.8 GB"},
        {999.6e12, "1.0 PB"}, {18446744073709551615.0, "18 EB"}, {1e30, "1000000000000 EB"},
        {-5, "0 B"},
    };
    for (const SizeCase& c : sizes) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;

    struct CountCase { std::uint64_t number; const char* text; };
    const CountCase counts[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {31200000, "31,200,000"}, {100000, "100,000"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const CountCase& c : counts) EXPECT_EQ(format_thousands(c.number), c.text) << c.number;

    struct TimeCase { double seconds; const char* text; };
    const TimeCase times[] = {
        {0, "0 s"}, {0.4, "0 s"}, {2.5, "3 s"}, {59.4, "59 s"}, {59.5, "1 min 0 s"},
        {125, "2 min 5 s"}, {3599.2, "59 min 59 s"}, {3599.6, "1 h 0 min"}, {4830, "1 h 20 min"},
        {1e300, "876000 h 0 min"}, {-1, "0 s"},
    };
    for (const TimeCase& c : times) EXPECT_EQ(format_time_left(c.seconds), c.text) << c.seconds;
}

// The figures of one moment of a count, and every text made of them.
struct FiguresCase {
    CountProgress figures;
    const char* status_line;
    const char* label;
};

TEST(ProgressText, RatePercentageAndTimeLeftMakeBothTexts) {
    const FiguresCase cases[] = {
        // The example of a 4.8 GB file a quarter read after 1.1 seconds.
        {{1200000000, 4800000000, 31200000, 2400000, 1.1},
         "linetally: 1.2 GB of 4.8 GB (25%), 31,200,000 lines, 2,400,000 distinct, 1.1 GB/s, 3 s left",
         "counting: 25% of 4.8 GB"},
        // A pipe: no total, so no percentage and no time left.
        {{1200000000, 0, 31200000, 2400000, 1.1},
         "linetally: 1.2 GB, 31,200,000 lines, 2,400,000 distinct, 1.1 GB/s", "counting: 1.2 GB"},
        // A pipe that has sent nothing yet.
        {{0, 0, 0, 0, 0.6}, "linetally: 0 B, 0 lines, 0 distinct, 0 B/s", "counting: 0 B"},
        // A file before its first byte: a rate of zero tells no time left.
        {{0, 5000, 0, 0, 0.7}, "linetally: 0 B of 5.0 KB (0%), 0 lines, 0 distinct, 0 B/s",
         "counting: 0% of 5.0 KB"},
        // The percentage is rounded down: 2999 of 3000 bytes is not yet done.
        {{2999, 3000, 1, 1, 1.0},
         "linetally: 3.0 KB of 3.0 KB (99%), 1 lines, 1 distinct, 3.0 KB/s, 0 s left",
         "counting: 99% of 3.0 KB"},
        // A file that grew while it was read: never more than 100%, nothing left.
        {{6000, 3000, 10, 2, 2.0},
         "linetally: 6.0 KB of 3.0 KB (100%), 10 lines, 2 distinct, 3.0 KB/s, 0 s left",
         "counting: 100% of 3.0 KB"},
        // Slow: 10 MB of 1 TB in 4 seconds, 2.5 MB/s, 399,996 seconds left.
        {{10000000, 1000000000000, 1000, 10, 4.0},
         "linetally: 10 MB of 1.0 TB (0%), 1,000 lines, 10 distinct, 2.5 MB/s, 111 h 6 min left",
         "counting: 0% of 1.0 TB"},
        // No time has passed: no rate and no time left.
        {{100, 1000, 1, 1, 0.0}, "linetally: 100 B of 1.0 KB (10%), 1 lines, 1 distinct",
         "counting: 10% of 1.0 KB"},
    };
    for (const FiguresCase& c : cases) {
        EXPECT_EQ(status_line_text(c.figures), c.status_line);
        EXPECT_EQ(counting_label_text(c.figures), c.label);
    }

    // Data written out to temporary files, and read back for the report.
    const FiguresCase spilling[] = {
        {{1200000000, 4800000000, 31200000, 2400000, 1.1, 820000000},
         "linetally: 1.2 GB of 4.8 GB (25%), 31,200,000 lines, 2,400,000 distinct, 1.1 GB/s, 3 s left, "
         "820 MB written out",
         "counting: 25% of 4.8 GB, 820 MB written out"},
        {{1200000000, 0, 31200000, 2400000, 1.1, 5000},
         "linetally: 1.2 GB, 31,200,000 lines, 2,400,000 distinct, 1.1 GB/s, 5.0 KB written out",
         "counting: 1.2 GB, 5.0 KB written out"},
        {{4800000000, 4800000000, 31200000, 2400000, 5.0, 820000000, true, 300000000},
         "linetally: reading back 300 MB of 820 MB written out (36%), 31,200,000 lines",
         "reading back: 36% of 820 MB"},
        {{0, 0, 7, 7, 5.0, 820000000, true, 820000000},
         "linetally: reading back 820 MB of 820 MB written out (100%), 7 lines", "reading back: 100% of 820 MB"},
    };
    for (const FiguresCase& c : spilling) {
        EXPECT_EQ(status_line_text(c.figures), c.status_line);
        EXPECT_EQ(counting_label_text(c.figures), c.label);
    }

    CountProgress quarter{1200000000, 4800000000, 0, 0, 1.1};
    EXPECT_DOUBLE_EQ(*byte_rate(quarter), 1200000000 / 1.1);
    EXPECT_EQ(*percent_done(quarter), 25);
    EXPECT_DOUBLE_EQ(*seconds_left(quarter), 3600000000 / (1200000000 / 1.1));
    EXPECT_FALSE(percent_done(CountProgress{5, 0, 0, 0, 1}));
    EXPECT_FALSE(seconds_left(CountProgress{5, 0, 0, 0, 1}));
}

TEST(ProgressPace, NothingBeforeHalfASecondThenAtMostTenTimesASecond) {
    struct Step { double seconds; bool shown; };
    const Step steps[] = {
        {0.1, false}, {0.4, false}, {0.4999, false}, {0.5, true}, {0.55, false},
        {0.5999999, true},  // a tenth of a second, give or take the clock's rounding
        {0.65, false}, {0.69, false}, {0.8, true}, {5.0, true}, {5.05, false},
    };
    ProgressPace pace;
    for (const Step& step : steps) {
        CountProgress figures;
        figures.seconds = step.seconds;
        EXPECT_EQ(time_to_show(pace, figures), step.shown) << step.seconds;
    }
}

// What the status line writes on a descriptor (a pipe stands in for the terminal here).
class StatusLineBytes : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(ends_, O_NONBLOCK), 0);
        line_ = status_line_on(ends_[1]);
    }
    void TearDown() override {
        close(ends_[0]);
        close(ends_[1]);
    }
    std::string written() {
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes;
    }
    void draw(std::uint64_t bytes_read, double seconds) {
        draw_status_line(line_, CountProgress{bytes_read, 0, bytes_read / 2, 1, seconds});
    }
    int ends_[2] = {-1, -1};
    StatusLine line_;
};

TEST_F(StatusLineBytes, DrawsInPlaceWhenDueAndChangedAndErasesOnlyWhatItDrew) {
    erase_status_line(line_);  // nothing drawn: nothing to erase
    draw(0, 0.3);
    EXPECT_EQ(written(), "");
    draw(0, 0.5);
    EXPECT_EQ(written(), "\rlinetally: 0 B, 0 lines, 1 distinct, 0 B/s\033[K");
    draw(0, 0.6);     // due, but a stalled pipe: the same text as on the screen
    EXPECT_EQ(written(), "");
    draw(200, 0.65);  // changed, but too soon
    EXPECT_EQ(written(), "");
    draw(560, 0.7);
    EXPECT_EQ(written(), "\rlinetally: 560 B, 280 lines, 1 distinct, 800 B/s\033[K");
    erase_status_line(line_);
    EXPECT_EQ(written(), "\r\033[K");
    erase_status_line(line_);
    EXPECT_EQ(written(), "");
}

TEST_F(StatusLineBytes, AnOffLineHasNoHookAndWritesNothing) {
    StatusLine off;
    EXPECT_FALSE(status_line_hook(off));
    draw_status_line(off, CountProgress{1, 0, 1, 1, 9.0});
    erase_status_line(off);
    ProgressHook hook = status_line_hook(line_);
    ASSERT_TRUE(hook);
    hook(CountProgress{1000, 0, 500, 1, 1.0});
    EXPECT_EQ(written(), "\rlinetally: 1.0 KB, 500 lines, 1 distinct, 1.0 KB/s\033[K");
}

}  // namespace
