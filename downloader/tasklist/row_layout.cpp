/*
 * Works out what a task row shows and where: rectangles, progress width, image cells and status
 * text. The functions keep no state of their own and draw nothing; the caller passes in the row
 * rectangle and the task's figures, and hands hit rectangles back when it wants to know what lies
 * under a point.
 */
#include "downloader/tasklist/row_layout.h"

#include "common/format.h"

namespace pd {

// Left edges of the icon, texts and track count from L and the buttons from R, so a wider row
// stretches only the name, track and status parts. For a row 0,0 to 570,59 the icon sits at 10,13
// and the track runs from 60 to 340.
RowGeometry ComputeRowGeometry(const RowRect& row) {
    const int L = row.left, T = row.top, R = row.right, B = row.bottom;
    RowGeometry g;
    const int iconTop = T + (B - T - 32) / 2;
    g.icon = {L + 10, iconTop, L + 10 + 32, iconTop + 32};
    g.badge = {L + 30, T + 30, L + 30 + 21, T + 30 + 21};
    g.name = {L + 60, T + 3, R - 180, T + 21};
    g.nameDone = g.name.Offset(0, 6);
    g.track = {L + 60, T + 22, R - 230, T + 22 + 12};
    g.status = {L + 60, T + 38, R - 180, T + 54};
    g.statusDone = g.status.Offset(0, -5);
    g.remaining = {g.status.left, g.status.top, g.status.right - 54, g.status.bottom};
    g.openFile = {R - 155, T + 8, R - 105, T + 26};
    g.separator = {R - 99, T + 8, R - 97, T + 26};
    g.openFolder = {R - 85, T + 8, R - 35, T + 26};
    g.close = {R - 28, T + 1, R + 12, T + 21};
    g.closeImage = {R - 28, T + 1, R - 28 + 26, T + 1 + 21};
    return g;
}

int ProgressFillWidth(const RowRect& row, uint64_t done, uint64_t total) {
    // Past this test total is at least 1, so the division below cannot be by zero.
    if (done == 0 || done > total)
        return 0;
    const int x0 = ProgressFillLeft(row);
    const int span = (row.right - 231) - x0;
    if (span <= 0)
        return 0;
    // In a row 570 wide the span is 339 - 61 = 278, one pixel inside the track at either end; 50
    // of 200 bytes give 69.5, painted as 69.
    const double width = static_cast<double>(done) / static_cast<double>(total) * span;
    return static_cast<int>(width); // truncated; done <= total keeps it within span
}

int BadgeCell(bool completed, int state) {
    // The completed flag outranks the state: a completed row gets cell 2 even if its state is
    // kStateFailed.
    if (completed)
        return 2;
    if (state == kStateFailed)
        return 1;
    if (IsActiveState(state))
        return 3;
    if (state == kStatePaused)
        return 0;
    if (state == kStateStarting)
        return 4;
    return -1;
}

ButtonLook ChooseButton(const RowRect& row, bool running, int state, bool pausePending, int hoverPart) {
    const int R = row.right, T = row.top;
    ButtonLook look;
    // A requested pause changes the look at once, while the task is still running: at R = 570 the
    // rectangle goes from 410..460 to 411..485.
    const bool showsPause = running && !pausePending;
    look.rect =
        showsPause ? RowRect{R - 160, T + 6, R - 110, T + 24} : RowRect{R - 159, T + 6, R - 85, T + 26};
    if (showsPause || (!running && state == kStateStarting)) {
        look.cell = hoverPart == kHoverButton ? 1 : 2;
        look.scaled = true;
    } else {
        look.cell = hoverPart == kHoverButton ? 9 : 8;
        look.scaled = false;
    }
    return look;
}

int HitTestRowPart(const RowHitRects& rects, int x, int y) {
    if (rects.closeRect.Contains(x, y))
        return kHoverClose;
    if (rects.linkRect.Contains(x, y))
        return kHoverLink;
    if (rects.buttonRect.Contains(x, y))
        return kHoverButton;
    return kHoverRow;
}

StatusLine ComposeStatusLine(int state, bool completed, bool running, uint64_t speed, uint64_t done,
                             uint64_t total) {
    StatusLine line;
    // The state is tested before the flags, so a failed task that no longer runs reads as failed,
    // not paused. A row flagged completed whose state is kStatePaused falls through to the
    // progress text.
    if (state == kStateStarting) {
        line.kind = StatusKind::Starting;
        line.text = u"正在启动任务";
    } else if (state == kStateCompleted) {
        line.kind = StatusKind::Completed;
        line.text = u"已完成";
    } else if (state == kStateFailed) {
        line.kind = StatusKind::Failed;
        line.text = u"下载失败";
    } else if (!completed && !running) {
        line.kind = StatusKind::Paused;
        line.text = u"已暂停";
    } else {
        line.kind = StatusKind::Progress;
        line.text = om::format_size(static_cast<double>(speed)) + u"/s " + u"  " +
                    om::format_size(static_cast<double>(done)) + u"/共" +
                    om::format_size(static_cast<double>(total)) + u"   ";
        line.remaining = om::format_remaining_time(total, done, speed);
    }
    return line;
}

} // namespace pd
