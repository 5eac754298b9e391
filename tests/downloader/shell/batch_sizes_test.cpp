/*
 * Checks the plain functions behind the batch list: byte counts turned into text, the check box
 * cell to draw, and the commands enabled for a number of ticked rows. Each is tested by value,
 * with no window involved.
 */
#include "downloader/shell/batch_sizes.h"

#include <gtest/gtest.h>

namespace pd {
namespace {

// Cuts each code unit to one byte, which is enough for the ASCII texts expected here.
std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

TEST(BatchSizes, TotalInFourUnits) {
    struct Case {
        std::uint64_t total;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0Byte"},
        {1000, "1000Byte"},
        {1023, "1023Byte"},
        {1024, "1.00KB"},
        {600 * 1024, "600.00KB"},
        {1024 * 1024 - 1, "1024.00KB"}, // single precision rounds up the last byte below 1 MiB
        {1024 * 1024, "1.00M"},
        {1536 * 1024, "1.50M"},
        {(1ull << 30) - 1, "1024.00M"},
        {2ull << 30, "2.00G"},
        {(5ull << 40), "5120.00G"}, // no unit above G
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(FormatBatchTotal(c.total)), c.expected) << c.total;
}

TEST(BatchSizes, RowStopsAtMegabytes) {
    struct Case {
        std::int64_t size;
        const char* expected;
    };
    // M is the top unit here, so 2^31 bytes give 2048.00M where the total would show 2.00G.
    const Case cases[] = {
        {-1, "-1Byte"}, // a size the browser did not know
        {0, "0Byte"},
        {1023, "1023Byte"},
        {2048, "2.00KB"},
        {3 * 1024 * 1024, "3.00M"},
        {2ll << 30, "2048.00M"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(FormatBatchRowSize(c.size)), c.expected) << c.size;
}

TEST(BatchSizes, CheckCells) {
    struct Case {
        bool checked, hovered;
        CheckHover state;
        int cell;
    };
    // Without hover the state is ignored: 0 unticked, 3 ticked. With hover, a tick adds 3 to
    // Normal, Hover and Pressed (0, 1, 2), but Other goes from 6 to 7.
    const Case cases[] = {
        {true, false, CheckHover::Pressed, 3}, {false, false, CheckHover::Hover, 0},
        {true, true, CheckHover::Normal, 3},   {true, true, CheckHover::Hover, 4},
        {true, true, CheckHover::Pressed, 5},  {true, true, CheckHover::Other, 7},
        {false, true, CheckHover::Normal, 0},  {false, true, CheckHover::Hover, 1},
        {false, true, CheckHover::Pressed, 2}, {false, true, CheckHover::Other, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCell(c.checked, c.hovered, c.state), c.cell)
            << c.checked << c.hovered << static_cast<int>(c.state);
}

TEST(BatchSizes, CommandsFollowTheTicks) {
    // Arguments are ticked rows and all rows. The first and third flags need at least one tick,
    // the second at least one row left unticked.
    EXPECT_EQ(BatchCommands(3, 3), (BatchCommandStates{true, false, true}));
    EXPECT_EQ(BatchCommands(1, 3), (BatchCommandStates{true, true, true}));
    EXPECT_EQ(BatchCommands(0, 3), (BatchCommandStates{false, true, false}));
}

} // namespace
} // namespace pd
