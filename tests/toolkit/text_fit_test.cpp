// Fitting a text to a pixel width, measured 8 pixels per byte (a Style without a font).
#include <gtest/gtest.h>

#include "toolkit/text.h"

TEST(FitText, ShortensByBytesAndEndsWithDotsWhereTheyFit) {
    const Style fontless;
    struct Case { const char* text; int width; const char* expected; };
    const Case cases[] = {
        {"hello", 40, "hello"},               // exactly fits
        {"hello", 1000, "hello"},
        {"hello", 39, "h..."},                // "he..." would be 40
        {"hello world", 48, "hel..."},
        {"hello world", 47, "he..."},
        {"hello", 24, "..."},                 // nothing of the text fits beside the dots
        {"hello", 23, "he"},                  // narrower than "...": leading bytes only
        {"hello", 8, "h"},
        {"hello", 7, ""},
        {"hello", 0, ""},
        {"hello", -5, ""},
        {"", 10, ""},
        {"", 0, ""},
        {"\xc3\xa9t\xc3\xa9 long", 40, "\xc3\xa9..."},  // cut by bytes, not characters
        {"\xc3\xa9t\xc3\xa9", 16, "\xc3\xa9"},
        {"\xc3\xa9t\xc3\xa9", 8, "\xc3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_text(fontless, c.text, c.width), c.expected)
            << '"' << c.text << "\" in " << c.width;
    }
}
