// CPU time of the list's one-second work with 1,000 rows of which 8 are downloading: the tick
// (status scan, finish actions, invalidation) plus the repaint that follows it, on the real list
// view with in-process tasks whose downloads advance between ticks.
//   tasklist_bench [ROWS] [TICKS] [--active-on-top]
//     the 8 active rows are spread over the list, or (--active-on-top) the first rows, all visible
//   tasklist_bench --preview FILE.bmp   (a screenshot of the window with a mix of rows)
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <vector>

#include "common/graphics.h"
#include "downloader/tasklist/main_frame.h"
#include "downloader/tasklist/task_list_view.h"
#include "tests/downloader/tasklist/fake_task.h"
#include "toolkit/window.h"

using pd::MainFrame;
using pd::TaskListView;
using pd::TaskRow;

namespace {

class Host : public tk::Window {
  public:
    MainFrame frame;

  protected:
    tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override {
        if (tk::MsgResult framed = frame.OnMessage(hwnd(), message, wp, lp))
            return framed;
        return tk::Window::OnMessage(message, wp, lp);
    }
};

double ThreadCpuMs() {
    FILETIME created, exited, kernel, user;
    ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

} // namespace

// The window with a handful of realistic rows, captured from the screen into a 24-bit BMP.
int Preview(Host& host, TaskListView& list, HWND control, const wchar_t* file) {
    struct Sample {
        LONG state;
        LONGLONG done, total, speed;
        const wchar_t* name;
        bool completed;
    };
    const Sample samples[] = {
        {12, 1 << 20, 50 << 20, 0, L"setup_2.4.1.exe", false},
        {11, 734003200, 734003200, 0, L"ubuntu-mini.iso", true},
        {10, 180 << 20, 700 << 20, 0, L"lecture-07.mp4", false},
        {1, 3 * 1048576 + 5, 20 << 20, 256000, L"photos-2026.zip", false},
        {-1, 0, 0, 0, L"report.pdf", false},
    };
    for (const Sample& s : samples) {
        FakeTask* task = FakeTask::Make();
        task->state = s.state;
        task->running = s.state == 1 || s.state == -1;
        task->done = s.done;
        task->total = s.total;
        task->speed = s.speed;
        task->name = s.name;
        auto row = std::make_unique<TaskRow>();
        row->completed = s.completed;
        row->engineTask.Attach(task);
        list.AddRow(std::move(row));
    }
    ::ShowWindow(host.hwnd(), SW_SHOW);
    ::UpdateWindow(host.hwnd());
    POINT hover{200, 59 + 20}; // over the second row, with the real pointer
    ::ClientToScreen(control, &hover);
    ::SetCursorPos(hover.x, hover.y);
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        ::Sleep(25);
    }
    RECT r{};
    ::GetWindowRect(host.hwnd(), &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, dib);
    ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    BITMAPFILEHEADER fh{0x4D42, 0, 0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    fh.bfSize = fh.bfOffBits + stride * h;
    FILE* out = _wfopen(file, L"wb");
    if (out) {
        std::fwrite(&fh, sizeof fh, 1, out);
        std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, out);
        std::fwrite(bits, 1, stride * h, out);
        std::fclose(out);
    }
    ::SelectObject(memory, old);
    ::DeleteObject(dib);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    list.Detach();
    return out ? 0 : 1;
}

int wmain(int argc, wchar_t** argv) {
    const bool preview = argc > 2 && std::wcscmp(argv[1], L"--preview") == 0;
    const int rows = argc > 1 && !preview ? _wtoi(argv[1]) : 1000;
    const int ticks = argc > 2 && !preview ? _wtoi(argv[2]) : 200;
    const bool activeOnTop = argc > 3 && std::wcscmp(argv[3], L"--active-on-top") == 0;
    constexpr int kActive = 8;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&icc);
    om::graphics().load();
    Host host;
    host.frame.LoadSkin();
    host.Create(nullptr, L"bench", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                RECT{200, 150, 200 + 595, 150 + 398});
    HWND control = ::CreateWindowExW(0, WC_LISTVIEWW, L"", 0x50004405, 3, 54, 590, 314, host.hwnd(),
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000)), nullptr, nullptr);
    TaskListView list;
    list.Initialise(control);
    if (preview)
        return Preview(host, list, control, argv[2]);
    // Rows are added on top, so the last ones added are the first rows shown.
    const LONG idle[] = {10, 11, 12, 11};
    std::vector<FakeTask*> active;
    for (int i = 0; i < rows; ++i) {
        const int shown = rows - 1 - i; // the row's index once all are added
        const bool isActive = activeOnTop ? shown < kActive : shown % (rows / kActive) == 0;
        FakeTask* task = FakeTask::Make();
        task->state = isActive ? 1 : idle[i % 4];
        task->running = isActive;
        task->total = 100LL * 1048576 + i;
        task->done = task->state == 11 ? task->total : task->total / (1 + i % 7);
        task->speed = isActive ? 300 * 1024 + i : 0;
        task->name = L"file-" + std::to_wstring(i) + (i % 3 ? L".zip" : L".exe");
        if (isActive)
            active.push_back(task);
        auto row = std::make_unique<TaskRow>();
        row->engineTask.Attach(task);
        list.AddRow(std::move(row));
    }
    // A second of downloading: every active task moves on, its speed wavers.
    int second = 0;
    auto advance = [&] {
        ++second;
        for (FakeTask* task : active) {
            task->speed = 300 * 1024 + (second % 5) * 1024;
            task->done = std::min(task->total - 1, task->done + task->speed);
        }
    };
    ::UpdateWindow(host.hwnd());
    list.Tick(); // the first tick marks finished rows and shows nothing else
    ::UpdateWindow(control);

    // The two halves apart, to see where the time goes.
    double tickCpu = 0, paintCpu = 0;
    for (int i = 0; i < ticks / 4 + 1; ++i) {
        advance();
        const double t0 = ThreadCpuMs();
        list.Tick();
        const double t1 = ThreadCpuMs();
        ::UpdateWindow(control);
        paintCpu += ThreadCpuMs() - t1;
        tickCpu += t1 - t0;
    }
    std::printf("tick_only_cpu_ms %.3f repaint_only_cpu_ms %.3f\n", tickCpu / (ticks / 4 + 1),
                paintCpu / (ticks / 4 + 1));

    {
        // One row painted into an off-screen bitmap, without the window system.
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 570, -59, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC dc = ::CreateCompatibleDC(nullptr);
        HBITMAP dib = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = ::SelectObject(dc, dib);
        const double t0 = ThreadCpuMs();
        for (int i = 0; i < 200; ++i)
            list.PaintRow(dc, RECT{0, 0, 570, 59}, i % 8, false);
        std::printf("row_paint_cpu_ms %.3f\n", (ThreadCpuMs() - t0) / 200);
        ::SelectObject(dc, old);
        ::DeleteObject(dib);
        ::DeleteDC(dc);
    }

    LARGE_INTEGER freq, start, end;
    ::QueryPerformanceFrequency(&freq);
    // Advancing eight fake tasks costs next to nothing; the thread's CPU clock is coarse, so the
    // whole loop is timed at once.
    int repaintedRows = 0;
    const double cpuStart = ThreadCpuMs();
    ::QueryPerformanceCounter(&start);
    for (int i = 0; i < ticks; ++i) {
        advance();
        list.Tick();
        RECT dirty{};
        if (::GetUpdateRect(control, &dirty, FALSE))
            repaintedRows += (dirty.bottom - dirty.top + 58) / 59;
        ::UpdateWindow(control);
    }
    ::QueryPerformanceCounter(&end);
    const double cpu = ThreadCpuMs() - cpuStart;
    const double wall =
        static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
    std::printf("rows %d active %d (%s) ticks %d cpu_ms_per_tick %.3f wall_ms_per_tick %.3f "
                "rows_repainted_per_tick %.2f\n",
                rows, static_cast<int>(active.size()), activeOnTop ? "on top" : "spread", ticks, cpu / ticks,
                wall / ticks, static_cast<double>(repaintedRows) / ticks);
    list.Detach();
    return 0;
}
