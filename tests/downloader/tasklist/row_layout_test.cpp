// Row geometry, progress fill, badge and button choices, hit-testing and the status line.
#include "downloader/tasklist/row_layout.h"

#include <gtest/gtest.h>

#include "common/format.h"

namespace pd {
namespace {

// The top is 2 × 59 = 118 and not zero, so a part placed without adding the row's top fails the
// expectations below.
constexpr RowRect kRow{0, 118, 570, 177}; // third row of a 570-wide list

// Subtracting 118 from the vertical values gives the row-relative positions that the list view
// tests sample, for example a track from 22 to 34.
TEST(TaskListRowGeometry, PlacesEveryPartRelativeToTheRow) {
    const RowGeometry g = ComputeRowGeometry(kRow);
    EXPECT_EQ(g.icon, (RowRect{10, 131, 42, 163})); // (59 - 32) / 2 = 13
    // The badge lies over the icon's lower right corner and sticks out 9 pixels past the icon's
    // right edge at 42.
    EXPECT_EQ(g.badge, (RowRect{30, 148, 51, 169}));
    EXPECT_EQ(g.name, (RowRect{60, 121, 390, 139}));
    // A completed row has no progress bar, so its name sits 6 pixels lower (127 against 121) and
    // its status 5 pixels higher (151 against 156).
    EXPECT_EQ(g.nameDone, (RowRect{60, 127, 390, 145}));
    // The right edge is 570 - 230 = 340. The fill runs from 61 to 339, one pixel inside the track
    // at both ends.
    EXPECT_EQ(g.track, (RowRect{60, 140, 340, 152}));
    EXPECT_EQ(g.status, (RowRect{60, 156, 390, 172}));
    EXPECT_EQ(g.statusDone, (RowRect{60, 151, 390, 167}));
    // It shares the status line's band but ends at 570 - 180 - 54 = 336.
    EXPECT_EQ(g.remaining, (RowRect{60, 156, 336, 172}));
    EXPECT_EQ(g.openFile, (RowRect{415, 126, 465, 144}));
    EXPECT_EQ(g.separator, (RowRect{471, 126, 473, 144}));
    EXPECT_EQ(g.openFolder, (RowRect{485, 126, 535, 144}));
    // The clickable area reaches 12 pixels past the row's right edge at 570, while the drawn image
    // ends at 568.
    EXPECT_EQ(g.close, (RowRect{542, 119, 582, 139}));
    EXPECT_EQ(g.closeImage, (RowRect{542, 119, 568, 140}));
}

TEST(TaskListProgressFill, WidthIsTheTruncatedShareOfTheSpan) {
    // span = (570 - 231) - 61 = 278
    struct Case {
        // The last case passes only with floating-point rounding. Both figures round to powers of
        // two, giving exactly half of 278 = 139, whereas exact integer division would truncate to
        // 138. An integer product with 278 would also overflow 64 bits there. The quarter of 2^40
        // gives 69.5, cut to 69.
        uint64_t done, total;
        int width;
    } cases[] = {
        {1, 2, 139},
        {1, 3, 92},  // 92.67 truncated
        {2, 3, 185}, // 185.33
        {100, 100, 278},
        {0, 100, 0},   // nothing downloaded
        {101, 100, 0}, // more than the total
        {5, 0, 0},     // unknown total
        {0, 0, 0},
        {1, 1000, 0}, // rounds to nothing
        {(1ull << 40) / 4, 1ull << 40, 69},
        {UINT64_MAX / 2, UINT64_MAX, 139}, // sizes beyond 2^63 are unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressFillWidth(kRow, c.done, c.total), c.width) << c.done << "/" << c.total;
    }
    EXPECT_EQ(ProgressFillLeft(kRow), 61);
    // The span would be (250 - 231) - 61 = -42, so even a finished download must give 0 and not a
    // negative width.
    EXPECT_EQ(ProgressFillWidth({0, 0, 250, 59}, 1, 1), 0); // a list too narrow for a bar
}

// The completed flag wins over any engine state tried here, 12 included. States 0, 1 and 2 share
// one cell, and -1 as a result means no badge is drawn.
TEST(TaskListBadge, CellFollowsCompletionThenEngineState) {
    EXPECT_EQ(BadgeCell(true, 10), 2);
    EXPECT_EQ(BadgeCell(true, 12), 2);
    EXPECT_EQ(BadgeCell(false, 12), 1);
    EXPECT_EQ(BadgeCell(false, 0), 3);
    EXPECT_EQ(BadgeCell(false, 1), 3);
    EXPECT_EQ(BadgeCell(false, 2), 3);
    EXPECT_EQ(BadgeCell(false, 10), 0);
    EXPECT_EQ(BadgeCell(false, -1), 4);
    EXPECT_EQ(BadgeCell(false, 11), -1); // not yet seen by the tick
    EXPECT_EQ(BadgeCell(false, 3), -1);
    EXPECT_EQ(BadgeCell(false, -2), -1);
}

// Cells 2 and 1 are the pause look, idle and hovered; 8 and 9 are the same pair for the start
// look. A pending pause already shows the start look although the task still runs.
TEST(TaskListStartPauseButton, RunningTaskShowsPauseUnlessAPauseIsPending) {
    const RowRect small{410, 124, 460, 142}, wide{411, 124, 485, 144};
    struct Case {
        bool running;
        int state;
        bool pending;
        // Only the value 2, the button itself, selects the hovered cell. Hovering the row (0) or
        // the close button (3) keeps the idle one.
        int hover;
        RowRect rect;
        int cell;
        bool scaled;
    } cases[] = {
        {true, 1, false, -1, small, 2, true},  {true, 1, false, 2, small, 1, true},
        {true, 1, true, 0, wide, 8, false},    {true, 1, true, 2, wide, 9, false},
        {false, 10, false, 0, wide, 8, false}, {false, 10, false, 2, wide, 9, false},
        {false, -1, false, 0, wide, 2, true}, // starting: pause look in the wide place
        {false, -1, false, 2, wide, 1, true},  {false, 12, false, 3, wide, 8, false},
    };
    for (const Case& c : cases) {
        const ButtonLook look = ChooseButton(kRow, c.running, c.state, c.pending, c.hover);
        EXPECT_EQ(look.rect, c.rect) << c.running << c.state << c.pending << c.hover;
        EXPECT_EQ(look.cell, c.cell) << c.running << c.state << c.pending << c.hover;
        EXPECT_EQ(look.scaled, c.scaled);
    }
    // Only hovering the close button itself, part 3, gives its highlighted cell.
    EXPECT_EQ(CloseCell(3), 2);
    EXPECT_EQ(CloseCell(0), 1);
    EXPECT_EQ(CloseCell(2), 1);
}

// The order of the checks decides where rectangles overlap: x = 544 lies in both the close and the
// button area and must count as close, while 541 is left of the close area and falls to the
// button.
TEST(TaskListHitTest, CloseThenLinkThenButtonThenRow) {
    RowHitRects r;
    r.closeRect = {542, 1, 582, 21};
    r.linkRect = {415, 8, 465, 26};
    r.buttonRect = {485, 8, 545, 26}; // overlaps the close button on purpose
    EXPECT_EQ(HitTestRowPart(r, 550, 10), kHoverClose);
    EXPECT_EQ(HitTestRowPart(r, 544, 10), kHoverClose);
    EXPECT_EQ(HitTestRowPart(r, 541, 10), kHoverButton);
    // The left and top edges belong to the rectangle, so its very first pixel hits.
    EXPECT_EQ(HitTestRowPart(r, 415, 8), kHoverLink);
    EXPECT_EQ(HitTestRowPart(r, 465, 8), kHoverRow); // right edge is outside
    EXPECT_EQ(HitTestRowPart(r, 100, 30), kHoverRow);
    EXPECT_EQ(HitTestRowPart(RowHitRects{}, 0, 0), kHoverRow); // empty rects never hit
}

TEST(TaskListStatusLine, TextByStateAndProgressFigures) {
    // State -1 wins even though the task is running and has figures.
    EXPECT_EQ(ComposeStatusLine(-1, false, true, 5, 5, 5).text, u"正在启动任务");
    EXPECT_EQ(ComposeStatusLine(11, false, false, 0, 5, 5).text, u"已完成");
    EXPECT_EQ(ComposeStatusLine(11, false, false, 0, 5, 5).kind, StatusKind::Completed);
    EXPECT_EQ(ComposeStatusLine(12, false, false, 0, 5, 5).text, u"下载失败");
    EXPECT_EQ(ComposeStatusLine(10, false, false, 0, 5, 9).text, u"已暂停");
    // State 1 alone does not mean progress: without the running flag the row reads as paused.
    EXPECT_EQ(ComposeStatusLine(1, false, false, 0, 5, 9).text, u"已暂停");

    // 1536 / 1024 gives 1.50KB, and the one byte above 3 MB disappears in the two decimals.
    const StatusLine active = ComposeStatusLine(1, false, true, 1536, 3 * 1048576 + 1, 10ull << 30);
    EXPECT_EQ(active.kind, StatusKind::Progress);
    EXPECT_EQ(active.text, u"1.50KB/s   3.00MB/共10.00GB   ");
    // The literal above pins the visible text, while this one pins that it is put together from
    // the shared formatter, trailing spaces included.
    EXPECT_EQ(active.text, om::format_size(1536) + u"/s " + u"  " + om::format_size(3 * 1048576 + 1) +
                               u"/共" + om::format_size(double(10ull << 30)) + u"   ");
    EXPECT_EQ(active.remaining, om::format_remaining_time(10ull << 30, 3 * 1048576 + 1, 1536));
    // At speed 0 no time can be computed, so a placeholder stands in its place.
    EXPECT_EQ(ComposeStatusLine(1, false, true, 0, 0, 0).remaining, u"-:-:-");
    // 3600 × 1024 bytes at 1024 bytes per second take 3600 seconds, one hour.
    EXPECT_EQ(ComposeStatusLine(1, false, true, 1024, 0, 3600 * 1024).remaining, u"01:00:00");
    // A completed row whose engine state went back (restarted elsewhere) shows figures, not "paused".
    EXPECT_EQ(ComposeStatusLine(10, true, false, 0, 0, 0).kind, StatusKind::Progress);
}

} // namespace
} // namespace pd
