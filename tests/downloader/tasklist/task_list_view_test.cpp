// The owner-drawn rows of the real list view, painted into a DIB section and sampled at the
// row's documented positions, with fake engine tasks; and the tick's open-when-done through a
// file association of the test prefix.
#include "downloader/tasklist/task_list_view.h"

#include <commctrl.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/folders.h"
#include "common/format.h"
#include "common/graphics.h"
#include "common/text.h"
#include "tests/downloader/tasklist/fake_task.h"
#include "tests/support/recorder.h"
#include "toolkit/app_module.h"
#include "toolkit/window.h"

using pd::TaskListView;
using pd::TaskRow;

namespace {

constexpr COLORREF kHostColour = RGB(12, 34, 56);
constexpr int kListId = 1000;
// Size of one painted row; the list control itself is created wider, at 590.
constexpr int W = 570, H = 59;

// Plays the main window: paints a plain colour into the DC it is given, reflects owner draw.
class Host : public tk::Window {
  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override {
        // A device context in wParam marks a request to paint into that DC. An ordinary WM_PAINT
        // normally carries zero there and goes on to the base class.
        if (message == WM_PAINT && wp) {
            RECT rc{};
            ::GetClientRect(hwnd(), &rc);
            HBRUSH brush = ::CreateSolidBrush(kHostColour);
            ::FillRect(reinterpret_cast<HDC>(wp), &rc, brush);
            ::DeleteObject(brush);
            return 0;
        }
        return tk::Window::OnMessage(message, wp, lp);
    }
};

// A memory bitmap whose pixels can be read directly after GDI has drawn into it. It owns the DC
// and the bitmap, so it is handed around by unique_ptr and not copied.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;
    Dib(int w, int h) : width(w), height(h) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        // A negative height makes the bitmap top-down, so row y starts at y * width as At()
        // expects.
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        // At 32 bits per pixel the rows need no padding, so width is also the stride.
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        dc = ::CreateCompatibleDC(nullptr);
        bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = ::SelectObject(dc, bitmap);
    }
    // The bitmap must be selected out of the DC before it can be deleted, which is why the old one
    // was kept.
    ~Dib() {
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }
    // The top byte is masked off because GDI does not keep it meaningful.
    uint32_t At(int x, int y) const { return bits[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

// DIB pixels hold red in the high byte, the reverse of COLORREF, so the RGB macro would swap red
// and blue here. Rgb(0, 128, 236) is 0x0080EC.
uint32_t Rgb(int r, int g, int b) {
    return static_cast<uint32_t>((r << 16) | (g << 8) | b);
}

class TaskListViewTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite: the list view class must be registered and the graphics
    // loaded before a test creates or paints a list.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&icc);
        ASSERT_TRUE(om::graphics().load()) << "RARivaver.dll beside the test";
    }

    void SetUp() override {
        host_ = std::make_unique<Host>();
        // The host has to exist first, as it is the list's parent and receives its owner-draw
        // messages.
        ASSERT_TRUE(host_->Create(nullptr, L"host", WS_POPUP | WS_CLIPCHILDREN, 0, RECT{0, 0, 595, 398}));
        list_control_ =
            ::CreateWindowExW(0, WC_LISTVIEWW, L"", 0x50004405, 3, 54, 590, 314, host_->hwnd(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), nullptr, nullptr);
        ASSERT_TRUE(list_control_);
        ASSERT_TRUE(list_.Initialise(list_control_));
        TaskListView::Hooks hooks;
        // Stands in for the real deletion: it only records whether the file was to be deleted too,
        // so tests can check the choice.
        hooks.deleteTask = [this](ITask*, bool deleteFile) { deleted_.push_back(deleteFile); };
        list_.SetHooks(hooks);
    }
    void TearDown() override {
        // The view lets go of the control before the host is destroyed, because destroying the
        // host also destroys its child list window.
        list_.Detach();
        host_.reset();
    }

    // Adds a row on top for a fake task; the list holds the only reference afterwards.
    FakeTask* AddTask(LONG state, LONGLONG done, LONGLONG total, LONG running,
                      const wchar_t* name = L"file.bin") {
        FakeTask* task = FakeTask::Make();
        task->state = state;
        task->done = done;
        task->total = total;
        task->running = running;
        task->name = name;
        auto row = std::make_unique<TaskRow>();
        // Attach takes over the reference that Make returned without adding one. The pointer
        // handed back is therefore borrowed and good only while the row stays in the list.
        row->engineTask.Attach(task);
        // Each new row gets index 0 and pushes the others down, so tests that add several see them
        // in reverse order.
        EXPECT_EQ(list_.AddRow(std::move(row)), 0);
        return task;
    }

    // The row at `index` painted into a fresh DIB of one row.
    std::unique_ptr<Dib> Paint(int index, bool selected = false) {
        auto dib = std::make_unique<Dib>(W, H);
        // Painting also stores the row's hit rectangles, so tests call this before they read
        // ViewAt(i)->hit.
        list_.PaintRow(dib->dc, RECT{0, 0, W, H}, index, selected);
        return dib;
    }

    std::unique_ptr<Host> host_;
    HWND list_control_ = nullptr;
    TaskListView list_;
    std::vector<bool> deleted_;
};

// The right and bottom bounds are exclusive, as in RowRect, so layout rectangles can be passed
// unchanged.
int CountColour(const Dib& d, uint32_t colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += d.At(x, y) == colour;
    return n;
}

bool SameArea(const Dib& a, const Dib& b, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (a.At(x, y) != b.At(x, y))
                return false;
    return true;
}

TEST_F(TaskListViewTest, RowsAreFiftyNinePixelsAndNewestIsOnTop) {
    FakeTask* first = AddTask(10, 0, 0, 0);
    FakeTask* second = AddTask(10, 0, 0, 0);
    EXPECT_EQ(list_.RowAt(0)->engineTask.get(), second);
    EXPECT_EQ(list_.RowAt(1)->engineTask.get(), first);
    EXPECT_EQ(list_.FindRowOfTask(first), 1);
    // LVM_GETITEMRECT reads the wanted kind of rectangle from the left field before it overwrites
    // the structure.
    RECT r0{LVIR_BOUNDS, 0, 0, 0}, r1{LVIR_BOUNDS, 0, 0, 0};
    ::SendMessageW(list_control_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
    ::SendMessageW(list_control_, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
    EXPECT_EQ(r0.bottom - r0.top, 59);
    EXPECT_EQ(r1.top, r0.bottom);
    EXPECT_EQ(ListView_GetColumnWidth(list_control_, 0), 570);
}

TEST_F(TaskListViewTest, ProgressFillCoversTheDownloadedShareOnly) {
    AddTask(1, 0, 1000, 1);    // index 3 at the end: empty
    AddTask(1, 1000, 1000, 1); // 2: full
    AddTask(1, 1001, 1000, 1); // 1: more than the total: empty
    AddTask(1, 500, 1000, 1);  // 0: half, 139 of 278 pixels
    auto half = Paint(0), over = Paint(1), full = Paint(2), empty = Paint(3);
    // y = 28 is the middle of the track, which runs from 22 to 34 within the row; trackEnd is 340,
    // the track's right edge.
    const int x0 = 61, fill = 139, y = 22 + 6, trackEnd = W - 230;
    int differ = 0;
    // Eight pixels are left out at each end, so the shape of the fill's ends does not matter. That
    // leaves columns 69 to 190, 122 in all, of which more than 100 must differ from the empty
    // track.
    for (int x = x0 + 8; x < x0 + fill - 8; ++x) {
        EXPECT_EQ(half->At(x, y), full->At(x, y)) << x;
        differ += full->At(x, y) != empty->At(x, y);
    }
    EXPECT_GT(differ, 100) << "the fill must look different from the track";
    // Beyond the fill the half row must show the bare track, checked from 208 to 331.
    for (int x = x0 + fill + 8; x < trackEnd - 8; ++x)
        EXPECT_EQ(half->At(x, y), empty->At(x, y)) << x;
    // One byte more than the total must not draw a full or overlong bar: the whole track area
    // equals that of the empty row.
    EXPECT_TRUE(SameArea(*over, *empty, 55, 20, trackEnd + 5, 36));
}

TEST_F(TaskListViewTest, BadgeCellDependsOnState) {
    AddTask(3, 0, 0, 0);  // 5: no badge
    AddTask(-1, 0, 0, 0); // 4: starting
    AddTask(10, 0, 0, 0); // 3: paused
    AddTask(1, 0, 10, 1); // 2: active
    AddTask(12, 0, 0, 0); // 1: failed
    AddTask(11, 5, 5, 0); // 0: completed
    // The completed badge comes from the row's own flag; state 11 without it would give no badge.
    list_.RowAt(0)->completed = 1;
    std::vector<std::unique_ptr<Dib>> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back(Paint(i));
    // Only columns 42 to 50 are compared, the part of the badge that sticks out past the icon. All
    // 15 pairs must differ, so no two states can share a look.
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j)
            EXPECT_FALSE(SameArea(*rows[i], *rows[j], 42, 30, 51, 51)) << "rows " << i << " and " << j;
}

TEST_F(TaskListViewTest, CompletedRowShowsLinksAndLowerBlueNameAndHigherGreenStatus) {
    AddTask(10, 0, 100, 0); // 1: paused
    AddTask(11, 100, 100, 0);
    list_.RowAt(0)->completed = 1;
    auto done = Paint(0), paused = Paint(1);
    // Exact colours are counted, so blended edge pixels of the text do not count; the thresholds
    // ask for a few full-colour pixels and not for a particular glyph shape.
    const uint32_t blue = Rgb(0, 128, 236), green = Rgb(87, 183, 6);
    // Name: blue and underlined, in (60, 9)-(390, 27); nothing of it above.
    EXPECT_GT(CountColour(*done, blue, 60, 9, 390, 27), 20);
    // An active row's name starts at y = 3, so blue pixels above 9 would mean the name was not
    // moved down.
    EXPECT_EQ(CountColour(*done, blue, 60, 0, 390, 9), 0);
    EXPECT_EQ(CountColour(*paused, blue, 60, 0, 390, H), 0);
    // "已完成": bold green in (60, 33)-(390, 49).
    EXPECT_GT(CountColour(*done, green, 60, 33, 390, 49), 5);
    // The status of an unfinished row reaches down to 54, so green below 49 would mean the line
    // was not moved up.
    EXPECT_EQ(CountColour(*done, green, 0, 49, W, H), 0);
    // Links with their underline and "|"; no progress bar and no start/pause button.
    EXPECT_GT(CountColour(*done, blue, 415, 8, 465, 26), 20);
    EXPECT_GT(CountColour(*done, blue, 485, 8, 535, 26), 20);
    EXPECT_GT(CountColour(*done, blue, 471, 8, 473, 26), 0);
    EXPECT_FALSE(SameArea(*done, *paused, 61, 22, 339, 34));
    const TaskListView::RowView* row = list_.ViewAt(0);
    EXPECT_EQ(row->hit.linkRect, (pd::RowRect{415, 8, 465, 26}));
    // On a completed row the button rectangle holds the open-folder link, so both links can be hit
    // without a third clickable field.
    EXPECT_EQ(row->hit.buttonRect, (pd::RowRect{485, 8, 535, 26}));
    // An empty rectangle never hits, which keeps the link from reacting on an unfinished row.
    EXPECT_EQ(list_.ViewAt(1)->hit.linkRect, pd::RowRect{});
    // The wide button of the layout test, 411,124 to 485,144, moved up by the row's top of 118.
    EXPECT_EQ(list_.ViewAt(1)->hit.buttonRect, (pd::RowRect{411, 6, 485, 26}));
}

TEST_F(TaskListViewTest, CloseButtonOnlyOnTheHoveredRow) {
    AddTask(10, 0, 100, 0);
    AddTask(10, 0, 100, 0);
    AddTask(10, 0, 100, 0);
    // The hover is set by hand and not by a mouse message; 0 means over the row but on none of its
    // parts.
    list_.ViewAt(0)->hoverPart = 0;
    auto hovered = Paint(0), plain = Paint(1), other = Paint(2);
    EXPECT_FALSE(SameArea(*hovered, *plain, 542, 1, 568, 22));
    // Without this, a close button drawn on every row could go unnoticed.
    EXPECT_TRUE(SameArea(*plain, *other, 542, 1, 568, 22));
    // The icon starts at x = 10, so this strip holds nothing but background.
    EXPECT_FALSE(SameArea(*hovered, *plain, 0, 0, 8, H)) << "hot background";
    EXPECT_EQ(list_.ViewAt(0)->hit.closeRect, (pd::RowRect{542, 1, 582, 21}));
    list_.ViewAt(0)->hoverPart = 3;
    auto overClose = Paint(0);
    EXPECT_FALSE(SameArea(*overClose, *hovered, 542, 1, 568, 22));
}

TEST_F(TaskListViewTest, StatusLineIsTheFormattedEngineFigures) {
    FakeTask* paused = AddTask(10, 0, 0, 0);
    FakeTask* active = AddTask(1, 3 * 1048576 + 5, 700 * 1048576, 1);
    active->speed = 250 * 1024;
    paused->total = active->total;
    (void)paused;
    auto a = Paint(0), p = Paint(1);
    // The status line's trailing spaces are left out, because they paint nothing and would make
    // the measured end too wide.
    const std::wstring text =
        om::to_wide(om::format_size(250.0 * 1024) + u"/s " + u"  " + om::format_size(3.0 * 1048576 + 5) +
                    u"/共" + om::format_size(700.0 * 1048576));
    const std::wstring remaining =
        om::to_wide(om::format_remaining_time(700 * 1048576ull, 3 * 1048576ull + 5, 250 * 1024));
    // The division gives 2854.9 seconds; the fraction is dropped, leaving 47 minutes and 34
    // seconds.
    EXPECT_EQ(remaining, L"00:47:34"); // 730857467 bytes at 256000 per second
    // The expected widths are measured in the stock GUI font, so the positions below hold only if
    // the row is painted in that font too.
    HDC measure = ::CreateCompatibleDC(nullptr);
    ::SelectObject(measure, ::GetStockObject(DEFAULT_GUI_FONT));
    SIZE textSize{}, remSize{};
    ::GetTextExtentPoint32W(measure, text.c_str(), static_cast<int>(text.size()), &textSize);
    ::GetTextExtentPoint32W(measure, remaining.c_str(), static_cast<int>(remaining.size()), &remSize);
    ::DeleteDC(measure);
    // Columns of the status band where the active row differs from the paused one ("已暂停").
    int leftEnd = -1, rightStart = -1, rightEnd = -1;
    // 570 - 180 - 54 = 336, the right edge of the remaining time in the row layout.
    const int remainingRight = W - 180 - 54;
    for (int x = 60; x < W - 180; ++x) {
        bool differs = false;
        for (int y = 38; y < 54; ++y)
            differs |= a->At(x, y) != p->At(x, y);
        if (!differs)
            continue;
        // The remaining time is right-aligned, so its width fixes where it begins. Changed columns
        // more than 4 pixels left of that belong to the speed text, the others to the time.
        if (x < remainingRight - remSize.cx - 4)
            leftEnd = x;
        else {
            if (rightStart < 0)
                rightStart = x;
            rightEnd = x;
        }
    }
    // The -1 turns an exclusive edge into the last column. Three pixels of tolerance cover the
    // blank margin that glyphs have inside their advance width.
    EXPECT_NEAR(leftEnd, 60 + textSize.cx - 1, 3);
    EXPECT_NEAR(rightEnd, remainingRight - 1, 3);
    EXPECT_NEAR(rightStart, remainingRight - remSize.cx, 3);
}

TEST_F(TaskListViewTest, MouseMoveTracksTheHoveredRowAndPart) {
    AddTask(10, 0, 100, 0);
    AddTask(10, 0, 100, 0);
    ::ShowWindow(host_->hwnd(), SW_SHOWNOACTIVATE);
    ::UpdateWindow(host_->hwnd());
    // SendMessage returns only after the list has handled the move, so the hover can be read at
    // once.
    auto move = [&](int x, int y) { ::SendMessageW(list_control_, WM_MOUSEMOVE, 0, MAKELPARAM(x, y)); };
    move(100, 10);
    EXPECT_EQ(list_.hoveredRow(), 0);
    EXPECT_EQ(list_.ViewAt(0)->hoverPart, 0);
    ::UpdateWindow(list_control_); // paints the hovered row: its close rectangle is known now
    // A row's close rectangle is empty until it has been painted while hovered, hence the first
    // move and the repaint before the mouse can aim at it.
    const pd::RowRect close = list_.ViewAt(0)->hit.closeRect;
    ASSERT_FALSE(close.Empty());
    move(close.left + 2, close.top + 2);
    EXPECT_EQ(list_.ViewAt(0)->hoverPart, 3);
    const pd::RowRect button = list_.ViewAt(0)->hit.buttonRect;
    move(button.left + 2, button.top + 2);
    EXPECT_EQ(list_.ViewAt(0)->hoverPart, 2);
    // Ten pixels into the second row: the first row must lose its hover in the same step.
    move(100, 59 + 10);
    EXPECT_EQ(list_.hoveredRow(), 1);
    EXPECT_EQ(list_.ViewAt(0)->hoverPart, -1);
    EXPECT_EQ(list_.ViewAt(1)->hoverPart, 0);
    ::SendMessageW(list_control_, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(list_.hoveredRow(), -1);
    EXPECT_EQ(list_.ViewAt(1)->hoverPart, -1);
    // A row added on top keeps the hover on the same row.
    move(100, 10);
    AddTask(10, 0, 100, 0);
    // The index moves from 0 to 1 with the row, although the mouse now stands over the new one.
    EXPECT_EQ(list_.hoveredRow(), 1);
}

// Opens a finished file through the "open" verb: the test prefix maps ".pdrec" to the recorder,
// which writes how it was started to the file named by PD_RECORD.
// A finished program is not run where the system could not mark it as downloaded (here: wine
// keeps no streams), so nothing starts without the system's warning; the row stays completed.
TEST_F(TaskListViewTest, OpenWhenDoneNeverRunsAProgramWithoutTheDownloadMark) {
    const std::wstring folder = om::get_exe_folder();
    // The process id keeps runs in the same folder from reading each other's record.
    const std::wstring record =
        folder + L"open_record_exe_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    ::DeleteFileW(record.c_str());
    // A started program inherits the variable, so it must be set before the tick.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PD_RECORD", record.c_str()));
    // The recorder itself stands for the downloaded program: run, it writes the record.
    const std::wstring program = folder + L"finished setup.exe";
    ASSERT_TRUE(::CopyFileW((folder + L"recorder.exe").c_str(), program.c_str(), FALSE));
    FakeTask* task = AddTask(11, 7, 7, 0, L"finished setup.exe");
    task->folder = folder;
    list_.RowAt(0)->openWhenDone = 1;

    list_.Tick();
    ASSERT_EQ(list_.RowCount(), 1);
    EXPECT_EQ(list_.RowAt(0)->engineTask.get(), task);
    // The flag is cleared even though nothing was opened, so the next tick does not try again.
    EXPECT_EQ(list_.RowAt(0)->openWhenDone, 0) << "asked once, never again";
    EXPECT_TRUE(deleted_.empty());
    // Waits the full three seconds, because a program started by the tick would write its record
    // only some time later.
    EXPECT_FALSE(pdtest::AwaitRecord(record, 3000).found) << "the program ran";
    ::SetEnvironmentVariableW(L"PD_RECORD", nullptr);
    ::DeleteFileW(program.c_str());
    ::DeleteFileW(record.c_str());
}

TEST_F(TaskListViewTest, OpenWhenDoneOpensTheFileThroughTheShellAndRemovesTheRow) {
    const std::wstring folder = om::get_exe_folder();
    const std::wstring recorder = folder + L"recorder.exe";
    const std::wstring record = folder + L"open_record_" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    ::DeleteFileW(record.c_str());
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PD_RECORD", record.c_str()));
    HKEY key = nullptr;
    // The file type is written with 20 bytes: nine characters and the terminator, two bytes each.
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CLASSES_ROOT, L".pdrec", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"pdrecfile"), 20);
    ::RegCloseKey(key);
    // The quotes around %1 keep a path with spaces together. "finished file.pdrec" has one on
    // purpose: unquoted, it would reach the recorder as two arguments.
    const std::wstring command = L"\"" + recorder + L"\" \"%1\"";
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"pdrecfile\\shell\\open\\command", 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);

    const std::wstring file = folder + L"finished file.pdrec";
    { std::ofstream(file.c_str()) << "payload"; }
    // An unfinished download in the same folder, which the tick must leave alone.
    FakeTask* running = AddTask(1, 5, 10, 1, L"other.pdrec");
    running->folder = folder;
    FakeTask* task = AddTask(11, 7, 7, 0, L"finished file.pdrec");
    task->folder = folder;
    list_.RowAt(0)->openWhenDone = 1;
    // This file is never created, so opening it cannot work although the engine reports the task
    // as finished.
    FakeTask* missing = AddTask(11, 7, 7, 0, L"missing.pdrec");
    missing->folder = folder;
    list_.RowAt(0)->openWhenDone = 1;

    // Before the tick the rows are missing, finished, running. Removing the middle one must
    // neither skip nor disturb its neighbours.
    list_.Tick();
    ASSERT_EQ(list_.RowCount(), 2); // the opened row went, the missing file's row stays
    EXPECT_EQ(list_.RowAt(0)->engineTask.get(), missing);
    EXPECT_EQ(list_.RowAt(0)->openWhenDone, 0);
    EXPECT_EQ(list_.RowAt(1)->engineTask.get(), running);
    // Exactly one deletion was asked for, so the missing file's task was not deleted either.
    EXPECT_EQ(deleted_, std::vector<bool>{false}); // task deleted, file kept
    EXPECT_NE(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);

    // The shell starts the recorder on its own time, hence the wait. It must receive the full path
    // as its single argument.
    EXPECT_EQ(pdtest::AwaitRecord(record, 10000).args, std::vector<std::wstring>{file});
    ::SetEnvironmentVariableW(L"PD_RECORD", nullptr);
    ::DeleteFileW(file.c_str());
    ::DeleteFileW(record.c_str());
}

} // namespace
