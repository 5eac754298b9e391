// Text forms of sizes and durations, and the text helpers they share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/format.h"
#include "common/text.h"

namespace {

// Table tests pin the exact text produced for sizes, durations and remaining times, mostly at the
// values where the unit or the form changes. The two size functions differ at those limits, so
// each has its own table. The text tests then cover UTF-8 and UTF-16 conversion with malformed
// input, trimming, and case handling limited to ASCII.
TEST(Format, SizeTable) {
    const struct {
        double bytes;
        const char16_t* expected;
    } cases[] = {
        {0, u"0B"},
        {1, u"1B"},
        {1024, u"1024B"}, // thresholds are "strictly greater than"
        {1025, u"1.00KB"},
        {1536, u"1.50KB"},
        {1048576, u"1024.00KB"},
        {1048577, u"1.00MB"},
        {1073741824.0 * 3.5, u"3.50GB"},
        {1099511627776.0, u"1024.00GB"},
        {1099511627776.0 * 2, u"2.00TB"},
        {-1, u""},
        {std::numeric_limits<double>::quiet_NaN(), u""},
    };
    // 1048576 is not greater than 1024 * 1024, so it stays in KB as 1024.00; one byte more gives
    // 1.00MB. Negative and NaN sizes give an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(om::format_size(c.bytes), c.expected) << c.bytes;
}

TEST(Format, SizePrecTable) {
    const struct {
        uint64_t bytes;
        int decimals;
        const char16_t* expected;
    } cases[] = {
        {0, 2, u"0B"},
        {1023, 2, u"1023B"},
        {1024, 2, u"1.00KB"}, // unlike format_size
        {1536, 1, u"1.5KB"},
        {1048576, 1, u"1.0MB"},
        {1048576, 0, u"1MB"},
        {1073741824ull * 5, 3, u"5.000GB"},
        {1099511627776ull * 3, 2, u"3.00TB"},
        {1536, -4, u"2KB"}, // negative decimals count as none
        {UINT64_MAX, 2, u"16777216.00TB"},
    };
    // Here a value equal to the threshold already moves to the next unit. 1536 bytes are 1.5 KB,
    // which rounds to 2KB without decimals. UINT64_MAX is a hair under 2^24 TB and rounds up to
    // 16777216.00.
    for (const auto& c : cases) {
        EXPECT_EQ(om::format_size_prec(c.bytes, c.decimals), c.expected) << c.bytes << "/" << c.decimals;
    }
}

TEST(Format, DurationTable) {
    const struct {
        uint64_t seconds;
        const char16_t* expected;
    } cases[] = {
        {0, u"00:00:00"},     {59, u"00:00:59"},      {60, u"00:01:00"},     {3725, u"01:02:05"},
        {86399, u"23:59:59"}, {360000, u"100:00:00"}, {359999, u"99:59:59"},
    };
    // 3725 is 1 * 3600 + 2 * 60 + 5. Hours do not roll over into days: 360000 seconds print as 100
    // hours.
    for (const auto& c : cases)
        EXPECT_EQ(om::format_duration(c.seconds), c.expected) << c.seconds;
}

TEST(Format, RemainingTimeTable) {
    const struct {
        uint64_t total, done, speed;
        const char16_t* expected;
    } cases[] = {
        {1000, 0, 0, u"-:-:-"},         // paused
        {0, 500, 100, u"-:-:-"},        // total unknown: no underflow into an absurd time
        {1000, 1000, 100, u"00:00:00"}, // done: nothing left
        {0, 0, 100, u"-:-:-"},          // total unknown, nothing done yet
        {1000, 2000, 100, u"-:-:-"},    // done beyond the total
        {1000, 0, 100, u"00:00:10"},
        {3725 * 10 + 9, 0, 10, u"01:02:05"}, // integer division rounds down
        {UINT64_MAX, 0, 1, u"5124095576030431:00:15"},
    };
    // The time is (total - done) / speed: 37259 / 10 gives 3725 seconds, or 01:02:05. Zero speed,
    // and done beyond total, must be caught before the division and the unsigned subtraction.
    for (const auto& c : cases) {
        EXPECT_EQ(om::format_remaining_time(c.total, c.done, c.speed), c.expected)
            << c.total << "/" << c.done << "/" << c.speed;
    }
}

TEST(Text, Utf8RoundTripAndReplacement) {
    EXPECT_EQ(om::utf8_to_utf16("a\xE7\xBF\x8E\xE9\x80\x9F"), u"a翎速");
    EXPECT_EQ(om::utf16_to_utf8(u"a翎速"), "a\xE7\xBF\x8E\xE9\x80\x9F");
    // One four-byte sequence becomes a surrogate pair, so two UTF-16 units, and must join back
    // into four bytes.
    EXPECT_EQ(om::utf8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(om::utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // Invalid input never vanishes silently and never swallows the next character.
    EXPECT_EQ(om::utf8_to_utf16("\xC0\xAFx"), u"\uFFFDx");   // overlong
    // Two bytes of a three-byte sequence give a single U+FFFD, and the "x" that broke it off is
    // kept.
    EXPECT_EQ(om::utf8_to_utf16("\xE7\xBFx"), u"\uFFFDx");   // cut short
    EXPECT_EQ(om::utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD"); // surrogate
    EXPECT_EQ(om::utf8_to_utf16("\xFFz"), u"\uFFFDz");
    // A lone high surrogate has no UTF-8 form; the result is the three bytes of U+FFFD.
    EXPECT_EQ(om::utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, TrimAndCase) {
    EXPECT_EQ(om::trim(u" \t http://a/b \r\n"), u"http://a/b");
    // U+3000, the ideographic space, is trimmed like a blank.
    EXPECT_EQ(om::trim(u"\u3000翎速\u3000"), u"翎速");
    EXPECT_EQ(om::trim(u"   "), u"");
    EXPECT_TRUE(om::ascii_iequals(u"TorRent", u"torrent"));
    EXPECT_FALSE(om::ascii_iequals(u"torrents", u"torrent"));
    EXPECT_EQ(om::ascii_lower(u"ABC翎"), u"abc翎");
}

} // namespace
