// CPU time of the list's one-second work with 1,000 rows: the tick (status scan, finish actions,
// invalidation) plus the repaint that follows it, on the real list view with in-process tasks.
//   tasklist_bench [ROWS] [TICKS]
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <memory>

#include "common/graphics.h"
#include "downloader/tasklist/main_frame.h"
#include "downloader/tasklist/task_list_view.h"
#include "tests/tasklist/fake_task.h"
#include "toolkit/window.h"

namespace {

class Host : public tk::Window {
 public:
  MainFrame frame;

 protected:
  tk::MsgResult OnMessage(UINT message, WPARAM wp, LPARAM lp) override {
    switch (message) {
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT:
        frame.Paint(hwnd(), reinterpret_cast<HDC>(wp));
        return 0;
      case WM_SIZE:
        frame.OnSize(LOWORD(lp), HIWORD(lp));
        return 0;
      default:
        return tk::Window::OnMessage(message, wp, lp);
    }
  }
};

double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  ::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user);
  auto ms = [](const FILETIME& t) {
    return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rows = argc > 1 ? _wtoi(argv[1]) : 1000;
  const int ticks = argc > 2 ? _wtoi(argv[2]) : 200;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&icc);
  om::graphics().load();
  Host host;
  host.frame.LoadSkin();
  host.Create(nullptr, L"bench", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, RECT{0, 0, 595, 398});
  HWND control = ::CreateWindowExW(0, WC_LISTVIEWW, L"", 0x50004405, 3, 54, 590, 314, host.hwnd(),
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000)), nullptr, nullptr);
  TaskListView list;
  list.Initialise(control);
  const LONG states[] = {1, 1, 1, 10, 12, 11, -1, 2};
  for (int i = 0; i < rows; ++i) {
    FakeTask* task = FakeTask::Make();
    task->state = states[i % 8];
    task->running = task->state >= -1 && task->state <= 2;
    task->total = 100LL * 1048576 + i;
    task->done = task->state == 11 ? task->total : task->total / (1 + i % 7);
    task->speed = task->running ? 300 * 1024 + i : 0;
    task->name = L"file-" + std::to_wstring(i) + (i % 3 ? L".zip" : L".exe");
    auto row = std::make_unique<TaskRow>();
    row->engineTask.Attach(task);
    list.AddRow(std::move(row));
  }
  ::UpdateWindow(host.hwnd());
  list.Tick();  // the first tick marks finished rows and shows nothing else
  ::UpdateWindow(control);

  // The two halves apart, to see where the time goes.
  double tickCpu = 0, paintCpu = 0;
  for (int i = 0; i < ticks / 4 + 1; ++i) {
    const double t0 = ThreadCpuMs();
    list.Tick();
    const double t1 = ThreadCpuMs();
    ::UpdateWindow(control);
    paintCpu += ThreadCpuMs() - t1;
    tickCpu += t1 - t0;
  }
  std::printf("tick_only_cpu_ms %.3f repaint_only_cpu_ms %.3f\n", tickCpu / (ticks / 4 + 1), paintCpu / (ticks / 4 + 1));

  {
    // One row painted into an off-screen bitmap, without the window system.
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 570, -59, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP dib = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(dc, dib);
    const double t0 = ThreadCpuMs();
    for (int i = 0; i < 200; ++i) list.PaintRow(dc, RECT{0, 0, 570, 59}, i % 8, false);
    std::printf("row_paint_cpu_ms %.3f\n", (ThreadCpuMs() - t0) / 200);
    ::SelectObject(dc, old);
    ::DeleteObject(dib);
    ::DeleteDC(dc);
  }

  LARGE_INTEGER freq, start, end;
  ::QueryPerformanceFrequency(&freq);
  const double cpuStart = ThreadCpuMs();
  ::QueryPerformanceCounter(&start);
  for (int i = 0; i < ticks; ++i) {
    list.Tick();
    ::UpdateWindow(control);
  }
  ::QueryPerformanceCounter(&end);
  const double cpu = ThreadCpuMs() - cpuStart;
  const double wall = static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
  std::printf("rows %d ticks %d cpu_ms_per_tick %.3f wall_ms_per_tick %.3f\n", rows, ticks, cpu / ticks, wall / ticks);
  list.Detach();
  return 0;
}
