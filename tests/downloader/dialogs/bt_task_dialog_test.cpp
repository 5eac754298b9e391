// The BT dialog from its real template over the real Haulcore.dll, with seed files made by
// make_seeds.py (PD_SEEDS_WIN, tests/downloader/dialogs/with-seeds.sh): what it lists and totals,
// ticks flipped by clicks on the rows, "全选" and "反选", the boxes for an empty selection and an
// impossible folder, the folder stored, the task made with the chosen files, and the read-only
// properties of such a task. The list and the painted links are sampled on the screen.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "common/graphics.h"
#include "downloader/dialogs/bt_task_dialog.h"
#include "downloader/dialogs/dialog_settings.h"
#include "downloader/engine/bt_rows.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/resource.h"
#include "tests/support/env.h"
#include "tests/support/pointer.h"
#include "tests/support/screen_pixels.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace pd {
namespace {

using pdtest::Pump;
using pdtest::WaitFor;

// album.torrent: readme.txt 1000, photos\beach.jpg 2 MiB, a pad file, video.mp4 734003,
// notes.pdf 1536.
constexpr int kAlbumFiles = 5;
constexpr int kBeachRow = 1;

std::wstring Text(HWND window) {
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return text;
}

// A box of this process with this title, read and closed by another thread while the click that
// opened it waits: its static texts and visible buttons, joined by "|".
std::future<std::wstring> CloseBoxTitled(const wchar_t* title) {
    return std::async(std::launch::async, [title] {
        for (int i = 0; i < 400; ++i) {
            HWND box = ::FindWindowW(L"#32770", title);
            if (box && ::IsWindowVisible(box)) {
                ::Sleep(150);
                std::wstring seen;
                for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
                    if (::IsWindowVisible(c) && !Text(c).empty())
                        seen += Text(c) + L"|";
                ::PostMessageW(box, WM_CLOSE, 0, 0);
                return seen;
            }
            ::Sleep(25);
        }
        return std::wstring(L"no box");
    });
}

// The dialog's client area as it paints itself (WM_PRINTCLIENT into a 32-bit DIB), children left out.
class ClientPaint {
  public:
    explicit ClientPaint(HWND window) {
        RECT client{};
        ::GetClientRect(window, &client);
        w_ = client.right;
        h_ = client.bottom;
        tk::WindowDc screen(nullptr);
        tk::UniqueDc memory(::CreateCompatibleDC(screen.get()));
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w_, -h_, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        tk::UniqueBitmap dib(::CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
        tk::SelectObjectScope select(memory.get(), dib.get());
        ::SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory.get()), PRF_CLIENT);
        ::GdiFlush();
        const auto* p = static_cast<const uint32_t*>(bits);
        px_.assign(p, p + static_cast<size_t>(w_) * h_);
        for (auto& c : px_)
            c &= 0xFFFFFF;
    }
    uint32_t At(int x, int y) const { return px_[static_cast<size_t>(y) * w_ + x]; }
    int Bluish(const RECT& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom && y < h_; ++y)
            for (int x = r.left; x < r.right && x < w_; ++x)
                n += pdtest::IsBluish(At(x, y));
        return n;
    }

  private:
    int w_ = 0, h_ = 0;
    std::vector<uint32_t> px_;
};

// A visible dialog of this process other than `except`.
HWND OtherDialog(HWND except) {
    struct Find {
        HWND except, found;
        static BOOL CALLBACK Each(HWND w, LPARAM lp) {
            auto* f = reinterpret_cast<Find*>(lp);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            wchar_t cls[16] = {};
            ::GetClassNameW(w, cls, 16);
            if (pid == ::GetCurrentProcessId() && w != f->except && ::IsWindowVisible(w) &&
                std::wstring(cls) == L"#32770") {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        }
    } find{except, nullptr};
    ::EnumWindows(Find::Each, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Another thread waits up to `ms` for a dialog of this process other than `except`, closes it and
// tells its visible texts joined by "|" ("no dialog" when none came), while this thread waits in
// the click that opened it.
std::future<std::wstring> CloseOtherDialog(HWND except, int ms) {
    return std::async(std::launch::async, [except, ms] {
        for (int waited = 0; waited < ms; waited += 25) {
            if (HWND other = OtherDialog(except)) {
                ::Sleep(200);
                std::wstring seen;
                for (HWND c = ::GetWindow(other, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
                    if (::IsWindowVisible(c) && !Text(c).empty())
                        seen += Text(c) + L"|";
                ::PostMessageW(other, WM_COMMAND, IDCANCEL, 0);
                return seen;
            }
            ::Sleep(25);
        }
        return std::wstring(L"no dialog");
    });
}

class BtTaskDialogs : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The list view class, as Pelidrop registers it at start.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&icc);
        om::graphics().load();
    }
    static void TearDownTestSuite() { om::graphics().unload(); }

    void SetUp() override {
        seeds_ = pdtest::Env(L"PD_SEEDS_WIN");
        ASSERT_FALSE(seeds_.empty()) << "run inside tests/downloader/dialogs/with-seeds.sh";
        store_ = pdtest::MakeTempFolder(L"btdlg-store");
        save_ = pdtest::MakeTempFolder(L"btdlg-save");
        ::SetEnvironmentVariableW(L"HAULCORE_DATA_DIR", store_.c_str());
        ASSERT_TRUE(LoadEngine());
        DialogSettings& settings = TheDialogSettings();
        settings.readLastSaveFolder = [this] { return save_; };
        settings.writeLastSaveFolder = [this](const std::wstring& folder) { written_.push_back(folder); };
    }
    void TearDown() override {
        TheDialogSettings() = DialogSettings{};
        UnloadEngine();
        pdtest::RemoveTree(save_);
        pdtest::RemoveTree(store_);
    }

    std::wstring Seed(const wchar_t* name) const { return seeds_ + L"\\" + name; }

    // Shown on the screen, so that its list paints.
    static HWND Show(BtTaskDialog& dialog) {
        HWND window = dialog.Create(nullptr);
        if (window) {
            ::SetWindowPos(window, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
            ::UpdateWindow(window);
            Pump(200);
        }
        return window;
    }
    static HWND List(const BtTaskDialog& dialog) { return dialog.Item(IDC_BT_FILES); }
    static int Rows(const BtTaskDialog& dialog) {
        return static_cast<int>(::SendMessageW(List(dialog), LVM_GETITEMCOUNT, 0, 0));
    }
    static std::wstring Total(const BtTaskDialog& dialog) { return Text(dialog.Item(IDC_BT_TOTAL)); }
    // A click on row `row`, well away from its check box: the whole row flips its tick.
    static void ClickRow(const BtTaskDialog& dialog, int row) {
        RECT r{};
        r.left = LVIR_BOUNDS;
        ::SendMessageW(List(dialog), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        const LPARAM at = MAKELPARAM(150, (r.top + r.bottom) / 2);
        ::PostMessageW(List(dialog), WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(List(dialog), WM_LBUTTONUP, 0, at);
        Pump(150);
    }
    static void ClickLink(const BtTaskDialog& dialog, const RECT& link) {
        ::SendMessageW(dialog.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON,
                       MAKELPARAM((link.left + link.right) / 2, (link.top + link.bottom) / 2));
        Pump(150);
    }
    // The row's check cell on the screen: the ticked cell is filled with blue, the other is not.
    static bool TickShown(const BtTaskDialog& dialog, int row) {
        RECT label{};
        label.left = LVIR_LABEL;
        ::SendMessageW(List(dialog), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&label));
        POINT at{label.left + 4, label.top + 4};
        ::ClientToScreen(List(dialog), &at);
        return pdtest::CountBluish(pdtest::CaptureScreen({at.x, at.y, at.x + 13, at.y + 13})) > 90;
    }
    // The row's background, past its texts.
    static uint32_t RowColour(const BtTaskDialog& dialog, int row) {
        RECT r{};
        r.left = LVIR_BOUNDS;
        ::SendMessageW(List(dialog), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        POINT at{380, r.top + 2};
        ::ClientToScreen(List(dialog), &at);
        return pdtest::CaptureScreen({at.x, at.y, at.x + 1, at.y + 1})[0];
    }
    // The cursor the dialog sets with the mouse at client point (x, y).
    static bool HandAt(const BtTaskDialog& dialog, int x, int y) {
        POINT at{x, y};
        ::ClientToScreen(dialog.hwnd(), &at);
        pdtest::MovePointer(at.x, at.y);
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
        ::SendMessageW(dialog.hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog.hwnd()),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return ::GetCursor() == ::LoadCursorW(nullptr, IDC_HAND);
    }
    static LONG TaskCount() {
        tk::ComPtr<ITaskList> list;
        LONG count = -1;
        if (SUCCEEDED(Engine()->GetTaskList(1, list.put())) && list)
            list->GetCount(&count);
        return count;
    }

    std::wstring seeds_, store_, save_;
    std::vector<std::wstring> written_;
};

TEST_F(BtTaskDialogs, ASeedListsItsFilesTickedButThePadFileAndTotalsThem) {
    BtTaskDialog dialog;
    dialog.SetUpNewTask(Seed(L"album.torrent"));
    HWND window = Show(dialog);
    ASSERT_TRUE(window);
    EXPECT_EQ(Text(window), L"新建BT任务");
    EXPECT_EQ(Text(dialog.Item(IDC_BT_FOLDER)), save_) << "the folder from the settings";
    EXPECT_EQ(dialog.title(), L"假期相册");
    EXPECT_EQ(Total(dialog), L"2.70MB");
    ASSERT_EQ(Rows(dialog), 4) << "the pad file is not listed";

    struct Column {
        const wchar_t* text;
        int width;
    } columns[] = {{L"文件名称", 270}, {L"大小", 65}, {L"进度", 55}};
    for (int i = 0; i < 3; ++i) {
        wchar_t text[32] = {};
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = text;
        c.cchTextMax = 32;
        ASSERT_TRUE(::SendMessageW(List(dialog), LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&c)));
        EXPECT_EQ(std::wstring(text), columns[i].text);
        EXPECT_EQ(c.cx, columns[i].width);
    }
    const wchar_t* names[] = {L"readme.txt", L"photos\\beach.jpg", L"video.mp4", L"notes.pdf"};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(dialog.files().row(r).name.c_str())),
                  names[r]);
        EXPECT_TRUE(TickShown(dialog, r)) << r;
    }
    EXPECT_EQ(dialog.selection(), (std::vector<int32_t>{1, 1, 0, 1, 1}));

    // Rows 22 pixels high, white and grey in turn.
    RECT first{};
    first.left = LVIR_BOUNDS;
    ::SendMessageW(List(dialog), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    EXPECT_EQ(first.bottom - first.top, 22);
    EXPECT_EQ(RowColour(dialog, 0), pdtest::Rgb(RGB(255, 255, 255)));
    EXPECT_EQ(RowColour(dialog, 1), pdtest::Rgb(RGB(237, 237, 237)));
    EXPECT_EQ(RowColour(dialog, 2), pdtest::Rgb(RGB(255, 255, 255)));

    // The three links painted in blue on the dialog's grey. Read from the dialog's own painting:
    // wine's stand-in for 宋体 is taller, so the list covers "全选" and "反选" on its screen.
    const ClientPaint painted(window);
    for (const RECT& link : {BtTaskDialog::kChangeFolder, BtTaskDialog::kCheckAll, BtTaskDialog::kInvert})
        EXPECT_GT(painted.Bluish(link), 15) << link.left;
    EXPECT_EQ(painted.At(300, 2), pdtest::Rgb(RGB(240, 240, 240)));

    // The hand over the links; "更改目录" opens the folder browser, and a cancel keeps the folder.
    EXPECT_TRUE(HandAt(dialog, 345, 40));
    EXPECT_TRUE(HandAt(dialog, 15, 235));
    EXPECT_TRUE(HandAt(dialog, 45, 235));
    EXPECT_FALSE(HandAt(dialog, 100, 5));
    auto browser = CloseOtherDialog(window, 10000);
    ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(345, 40));
    EXPECT_NE(browser.get().find(L"选择文件夹|"), std::wstring::npos) << "the folder browser";
    EXPECT_EQ(Text(dialog.Item(IDC_BT_FOLDER)), save_);
    dialog.EndDialog(IDCANCEL);
}

TEST_F(BtTaskDialogs, ClicksCheckAllAndInvertMoveTheTicksAndTheTotalTogether) {
    BtTaskDialog dialog;
    dialog.SetUpNewTask(Seed(L"album.torrent"));
    ASSERT_TRUE(Show(dialog));
    ASSERT_EQ(Rows(dialog), 4);
    enum Step { Row1, CheckAll, Invert };
    struct Case {
        Step step;
        const wchar_t* total;
        std::vector<int32_t> flags; // by file, the pad file (2) always 0
    } steps[] = {
        {Row1, L"719.28KB", {1, 0, 0, 1, 1}},   {Invert, L"2.00MB", {0, 1, 0, 0, 0}},
        {Invert, L"719.28KB", {1, 0, 0, 1, 1}}, {Row1, L"2.70MB", {1, 1, 0, 1, 1}},
        {Invert, L"0B", {0, 0, 0, 0, 0}},       {CheckAll, L"2.70MB", {1, 1, 0, 1, 1}},
    };
    for (const Case& c : steps) {
        SCOPED_TRACE(testing::Message() << "step " << (&c - steps));
        if (c.step == Row1)
            ClickRow(dialog, kBeachRow);
        else
            ClickLink(dialog, c.step == CheckAll ? BtTaskDialog::kCheckAll : BtTaskDialog::kInvert);
        EXPECT_EQ(Total(dialog), c.total);
        EXPECT_EQ(dialog.selection(), c.flags);
        EXPECT_EQ(TickShown(dialog, kBeachRow), c.flags[1] == 1);
        EXPECT_EQ(TickShown(dialog, 2), c.flags[3] == 1) << "video.mp4, past the hidden file";
    }
    // The clicked row is the selected one, drawn in its own colour.
    EXPECT_EQ(RowColour(dialog, kBeachRow), pdtest::Rgb(RGB(213, 234, 247)));
    EXPECT_EQ(RowColour(dialog, 0), pdtest::Rgb(RGB(255, 255, 255)));
    dialog.EndDialog(IDCANCEL);
}

TEST_F(BtTaskDialogs, StartWantsAFileAndAFolderThenStoresTheFolderAndTheTaskGetsTheChosenFiles) {
    BtTaskDialog dialog;
    dialog.SetUpNewTask(Seed(L"album.torrent"));
    HWND window = Show(dialog);
    ASSERT_TRUE(window);
    ClickLink(dialog, BtTaskDialog::kInvert); // nothing ticked
    auto empty = CloseBoxTitled(L"提示");
    ::SendMessageW(dialog.Item(IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(empty.get(), L"请选择至少一个文件|确定|");
    ASSERT_TRUE(::IsWindow(window)) << "the dialog stays";

    ClickRow(dialog, 0);
    ClickRow(dialog, 3);
    dialog.SetItemText(IDC_BT_FOLDER, L"Q:\\no\\such\\drive");
    auto folderBox = CloseBoxTitled(L"提示");
    ::SendMessageW(dialog.Item(IDOK), BM_CLICK, 0, 0);
    EXPECT_NE(folderBox.get().find(L"保存路径不正确"), std::wstring::npos);
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_TRUE(written_.empty());

    const std::wstring folder = save_ + L"seeds";
    dialog.SetItemText(IDC_BT_FOLDER, folder.c_str());
    ::SendMessageW(dialog.Item(IDOK), BM_CLICK, 0, 0);
    ASSERT_FALSE(::IsWindow(window));
    EXPECT_EQ(written_, std::vector<std::wstring>{folder});
    EXPECT_EQ(dialog.folder(), folder);

    std::unique_ptr<TaskRow> row;
    ASSERT_EQ(BtRowFromChoice({dialog.seedPath(), dialog.folder(), dialog.title(), dialog.selection()}, row),
              S_OK);
    ASSERT_TRUE(row && row->engineTask);
    EXPECT_EQ(row->localPath, folder);
    EXPECT_EQ(TaskCount(), 1);
    tk::ComPtr<IBtTask> bt;
    ASSERT_EQ(row->engineTask.As(bt), S_OK);
    LONG count = kAlbumFiles;
    std::vector<LONG> flags(kAlbumFiles, -1);
    ASSERT_EQ(bt->GetFileSelection(&count, flags.data()), S_OK);
    EXPECT_EQ(count, kAlbumFiles);
    EXPECT_EQ(flags, (std::vector<LONG>{1, 0, 0, 0, 1})) << "readme.txt and notes.pdf, each at its own index";
    tk::Bstr seed, name, saved;
    bt->GetTorrentFile(seed.put());
    bt->GetFileName(name.put());
    bt->GetSavePath(saved.put());
    EXPECT_EQ(seed.str(), Seed(L"album.torrent"));
    EXPECT_EQ(name.str(), L"假期相册");
    EXPECT_EQ(saved.str().rfind(folder, 0), 0u) << "the chosen folder";
}

TEST_F(BtTaskDialogs, ASeedTheEngineCannotOpenListsNothingAndAsksForAFile) {
    for (const wchar_t* seed : {L"broken.torrent", L"missing.torrent"}) {
        SCOPED_TRACE(seed);
        BtTaskDialog dialog;
        dialog.SetUpNewTask(Seed(seed));
        HWND window = Show(dialog);
        ASSERT_TRUE(window);
        EXPECT_EQ(Rows(dialog), 0);
        EXPECT_EQ(Text(dialog.Item(IDC_BT_FOLDER)), L"");
        EXPECT_EQ(Total(dialog), L"329.7M") << "left as the template has it";
        auto box = CloseBoxTitled(L"提示");
        ::SendMessageW(dialog.Item(IDOK), BM_CLICK, 0, 0);
        EXPECT_EQ(box.get(), L"请选择至少一个文件|确定|");
        EXPECT_TRUE(::IsWindow(window));
        dialog.EndDialog(IDCANCEL);
    }
    EXPECT_EQ(TaskCount(), 0);
}

TEST_F(BtTaskDialogs, PropertiesListTheChosenFilesTickedAndChangeNothing) {
    std::unique_ptr<TaskRow> row;
    const std::wstring folder = save_ + L"props\\";
    ASSERT_EQ(BtRowFromChoice({Seed(L"album.torrent"), folder, L"假期相册", {1, 0, 0, 1, 1}}, row), S_OK);
    tk::ComPtr<IBtTask> bt;
    ASSERT_EQ(row->engineTask.As(bt), S_OK);

    BtTaskDialog view;
    view.SetUpProperties(Seed(L"album.torrent"), folder, bt.get());
    HWND window = Show(view);
    ASSERT_TRUE(window);
    EXPECT_EQ(Text(view.Item(IDC_BT_FOLDER)), folder) << "the folder given, not the settings'";
    EXPECT_TRUE(::GetWindowLongPtrW(view.Item(IDC_BT_FOLDER), GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(::IsWindowEnabled(view.Item(IDOK)));
    ASSERT_EQ(Rows(view), 3);
    const wchar_t* names[] = {L"readme.txt", L"video.mp4", L"notes.pdf"};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(view.files().row(r).name.c_str())), names[r]);
        EXPECT_TRUE(TickShown(view, r)) << r;
    }
    EXPECT_EQ(Total(view), L"719.28KB");

    // "更改目录" neither painted nor active; "全选" and "反选" work on what is shown.
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    const RECT change{origin.x + BtTaskDialog::kChangeFolder.left, origin.y + BtTaskDialog::kChangeFolder.top,
                      origin.x + BtTaskDialog::kChangeFolder.right,
                      origin.y + BtTaskDialog::kChangeFolder.bottom};
    EXPECT_EQ(pdtest::CountBluish(pdtest::CaptureScreen(change)), 0);
    EXPECT_FALSE(HandAt(view, 345, 40));
    EXPECT_TRUE(HandAt(view, 15, 235));
    auto browser = CloseOtherDialog(window, 1500);
    ::SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON,
                   MAKELPARAM(BtTaskDialog::kChangeFolder.left + 5, BtTaskDialog::kChangeFolder.top + 5));
    EXPECT_EQ(browser.get(), L"no dialog") << "no folder browser";
    ClickLink(view, BtTaskDialog::kInvert);
    EXPECT_EQ(Total(view), L"0B");
    EXPECT_FALSE(TickShown(view, 1));
    ClickLink(view, BtTaskDialog::kCheckAll);
    EXPECT_EQ(Total(view), L"719.28KB");

    // Enter and the command itself: the disabled default button ends nothing.
    MSG enter{view.Item(IDC_BT_FOLDER), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    ::IsDialogMessageW(window, &enter);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Pump(100);
    ASSERT_TRUE(::IsWindow(window));
    ClickLink(view, BtTaskDialog::kInvert);
    ::SendMessageW(view.Item(IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_FALSE(::IsWindow(window));

    LONG count = kAlbumFiles;
    std::vector<LONG> flags(kAlbumFiles, -1);
    ASSERT_EQ(bt->GetFileSelection(&count, flags.data()), S_OK);
    EXPECT_EQ(flags, (std::vector<LONG>{1, 0, 0, 1, 1})) << "the task keeps its selection";
    EXPECT_TRUE(written_.empty()) << "nothing stored";
}

} // namespace
} // namespace pd
