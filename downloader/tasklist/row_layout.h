// Geometry and choices of one task-list row, kept free of Windows so they can be checked natively.
// Every rectangle is in list client coordinates; a row is 59 pixels high.
#pragma once

#include <cstdint>
#include <string>

namespace pd {

struct RowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool Empty() const { return right <= left || bottom <= top; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    RowRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    friend bool operator==(const RowRect&, const RowRect&) = default;
};

inline constexpr int kRowHeight = 59;
inline constexpr int kTaskListColumnWidth = 570;

// Task states as the engine reports them.
inline constexpr int kStateStarting = -1;
inline constexpr int kStatePaused = 10;
inline constexpr int kStateCompleted = 11;
inline constexpr int kStateFailed = 12;
inline bool IsActiveState(int state) {
    return state >= 0 && state <= 2;
}

// hoverPart values of a row.
enum HoverPart : int { kHoverNone = -1, kHoverRow = 0, kHoverLink = 1, kHoverButton = 2, kHoverClose = 3 };

// Fixed places inside a row rectangle.
struct RowGeometry {
    RowRect icon;  // 32 x 32 file icon
    RowRect badge; // 21 x 21 state badge over the icon's lower right corner
    RowRect name;  // file name; completed rows draw it 6 pixels lower
    RowRect nameDone;
    RowRect track;      // progress track, 12 high
    RowRect status;     // status line
    RowRect statusDone; // "已完成", 5 pixels higher
    RowRect remaining;  // remaining time, right-aligned, right edge 54 pixels further left
    RowRect openFile;   // "打开文件"
    RowRect separator;  // "|"
    RowRect openFolder; // "打开目录"
    RowRect close;      // close button hit area
    RowRect closeImage; // 26 x 21 close image
};
RowGeometry ComputeRowGeometry(const RowRect& row);

// Width of the progress fill, 0 when no fill is painted: nothing downloaded, more downloaded than
// the total (which covers an unknown total), or a fill that rounds down to nothing.
int ProgressFillWidth(const RowRect& row, uint64_t done, uint64_t total);
inline int ProgressFillLeft(const RowRect& row) {
    return row.left + 61;
}

// Cell of the state badge strip, -1 for no badge.
int BadgeCell(bool completed, int state);

// The start/pause button of a row that is not completed.
struct ButtonLook {
    RowRect rect;        // hit area B
    int cell = 0;        // cell of the button strip
    bool scaled = false; // painted 58 x 26 instead of at the cell's own size
};
ButtonLook ChooseButton(const RowRect& row, bool running, int state, bool pausePending, int hoverPart);

inline int CloseCell(int hoverPart) {
    return hoverPart == kHoverClose ? 2 : 1;
}

// Hit rectangles a row recorded at its last paint.
struct RowHitRects {
    RowRect linkRect, buttonRect, closeRect;
};
// The part of a hovered row under a point: close button first, then link A, then B, else the row.
int HitTestRowPart(const RowHitRects& rects, int x, int y);

// What the status line says.
enum class StatusKind { Starting, Completed, Failed, Paused, Progress };
struct StatusLine {
    StatusKind kind = StatusKind::Progress;
    std::u16string text;      // left-aligned text
    std::u16string remaining; // right-aligned remaining time (Progress only)
};
StatusLine ComposeStatusLine(int state, bool completed, bool running, uint64_t speed, uint64_t done,
                             uint64_t total);

} // namespace pd
