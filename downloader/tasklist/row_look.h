// What a task-list row shows, reduced to the values its pixels depend on. The list keeps the look
// each row was last painted with; the one-second tick repaints only the visible rows whose look
// has changed since (text, progress pixel, state, button), instead of the whole list.
#pragma once

#include <cstdint>
#include <string>

#include "downloader/tasklist/row_layout.h"

namespace pd {

// Rectangles in it are relative to the row's own top left corner.
struct RowLook {
    int width = 0;
    int state = 0;
    bool completed = false;
    int badge = -1;
    int hoverPart = kHoverNone;
    int buttonCell = -1; // -1 on completed rows (links instead of the button)
    RowRect buttonRect;
    int fillWidth = 0;        // progress fill in pixels
    std::u16string name;      // file name
    std::u16string status;    // status line
    std::u16string remaining; // remaining time
    friend bool operator==(const RowLook&, const RowLook&) = default;
};

// The figures a row is painted from.
struct RowFigures {
    int state = 0;
    bool completed = false;
    bool running = false;
    bool pausePending = false;
    int hoverPart = kHoverNone;
    uint64_t speed = 0, done = 0, total = 0;
    std::u16string name;
};

// The look of a row of the given width.
RowLook ComputeRowLook(int width, const RowFigures& f);

} // namespace pd
