// Where the completion tip lands against a taskbar on each edge of a 1024 x 768 screen, for a tip
// of 240 x 150.
#include "downloader/tasklist/tip_placement.h"

#include <gtest/gtest.h>

namespace {

using pd::PlaceTip;
using pd::ScreenRect;

TEST(TipPlacement, CornerClearOfTheTaskbarOnAnyEdge) {
    // Rectangles are left, top, right, bottom. Without a bar the tip fills the corner: 1024 - 240
    // = 784 and 768 - 150 = 618. A bottom bar starting at 738 lifts the top to 738 - 150 = 588.
    // The short bar moves the tip sideways, to 900 - 240 = 660, and leaves its height alone.
    const struct {
        const char* what;
        bool hasBar;
        ScreenRect bar;
        ScreenRect expected;
    } cases[] = {
        {"no taskbar", false, {}, {784, 618, 1024, 768}},
        {"bottom: bottom edge on the bar's top", true, {0, 738, 1024, 768}, {784, 588, 1024, 738}},
        {"right: right edge on the bar's left", true, {964, 0, 1024, 768}, {724, 618, 964, 768}},
        {"top: no overlap, nothing moves", true, {0, 0, 1024, 30}, {784, 618, 1024, 768}},
        {"left: no overlap, nothing moves", true, {0, 0, 60, 768}, {784, 618, 1024, 768}},
        {"covering the whole corner: nothing moves", true, {0, 0, 1024, 768}, {784, 618, 1024, 768}},
        {"short bar at the right bottom: moved left", true, {900, 700, 1024, 768}, {660, 618, 900, 768}},
    };
    // A null bar stands for no taskbar.
    for (const auto& c : cases)
        EXPECT_EQ(PlaceTip(1024, 768, 240, 150, c.hasBar ? &c.bar : nullptr), c.expected) << c.what;
}

} // namespace
