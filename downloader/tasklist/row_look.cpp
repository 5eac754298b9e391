#include "downloader/tasklist/row_look.h"

namespace pd {

RowLook ComputeRowLook(int width, const RowFigures& f) {
    const RowRect row{0, 0, width, kRowHeight};
    RowLook look;
    look.width = width;
    look.state = f.state;
    look.completed = f.completed;
    look.badge = BadgeCell(f.completed, f.state);
    look.hoverPart = f.hoverPart;
    if (!f.completed) {
        // Painting clears a pending pause once the task stopped; the look follows what it will show.
        const ButtonLook button =
            ChooseButton(row, f.running, f.state, f.pausePending && f.running, f.hoverPart);
        look.buttonCell = button.cell;
        look.buttonRect = button.rect;
        look.fillWidth = ProgressFillWidth(row, f.done, f.total);
    }
    look.name = f.name;
    const StatusLine line = ComposeStatusLine(f.state, f.completed, f.running, f.speed, f.done, f.total);
    look.status = line.text;
    look.remaining = line.remaining;
    return look;
}

} // namespace pd
