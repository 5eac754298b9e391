// Which changes of a row's figures change its look (and so repaint it at the next tick), and
// which do not.
#include "downloader/tasklist/row_look.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using pd::RowFigures;

// With this width the bar spans 278 pixels, as the row layout tests work out, which decides how
// many bytes move the fill by one pixel.
constexpr int kWidth = 570;

// 40 of 100 MB fills 111 pixels (111.2 truncated), with 204.8 seconds left. Both are far enough
// from the next step that ten more bytes change neither, while one more megabyte brings the fill
// to 113.
RowFigures Active() {
    RowFigures f;
    f.state = 1;
    f.running = true;
    f.speed = 300 * 1024;
    f.done = 40ull << 20;
    f.total = 100ull << 20;
    f.name = u"file.zip";
    return f;
}

TEST(RowLook, ChangesThatShowAndChangesThatDoNot) {
    const struct {
        const char* what;
        std::function<void(RowFigures&)> change;
        bool shows;
    } cases[] = {
        {"nothing", [](RowFigures&) {}, false},
        {"a few bytes more: same text, same pixel", [](RowFigures& f) { f.done += 10; }, false},
        {"a megabyte more", [](RowFigures& f) { f.done += 1 << 20; }, true},
        {"speed", [](RowFigures& f) { f.speed += 10 * 1024; }, true},
        {"state", [](RowFigures& f) { f.state = 2; }, true},
        {"completed", [](RowFigures& f) { f.completed = true; }, true},
        {"paused", [](RowFigures& f) { f.running = false; }, true},
        {"pause pending", [](RowFigures& f) { f.pausePending = true; }, true},
        {"hovered", [](RowFigures& f) { f.hoverPart = pd::kHoverRow; }, true},
        {"name", [](RowFigures& f) { f.name = u"other.zip"; }, true},
        {"total", [](RowFigures& f) { f.total += 1 << 20; }, true},
    };
    const pd::RowLook before = pd::ComputeRowLook(kWidth, Active());
    for (const auto& c : cases) {
        // Each case starts from fresh figures, so changes do not add up from one case to the next.
        RowFigures f = Active();
        c.change(f);
        EXPECT_EQ(pd::ComputeRowLook(kWidth, f) != before, c.shows) << c.what;
    }
}

// A pending pause counts only while the task runs, so the look must ignore the flag here.
// Otherwise the tick would repaint a row whose pixels stay the same.
TEST(RowLook, PausePendingOnAStoppedTaskShowsNothingNew) {
    RowFigures f = Active();
    f.running = false;
    const pd::RowLook stopped = pd::ComputeRowLook(kWidth, f);
    f.pausePending = true;
    EXPECT_EQ(pd::ComputeRowLook(kWidth, f), stopped) << "painting clears it at once";
}

} // namespace
