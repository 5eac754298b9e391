/*
 * Shows the files of a torrent seed with check boxes, either to start a new task or, read-only in
 * its folder and start button, as the properties of an existing one. One of the SetUp methods has
 * to run before the dialog opens, since it sets the mode and the seed path that OnInit and Fill
 * use. Ticks, links and the total all work on selection_, which the list reaches through a
 * pointer. Leaving by OK stores the chosen folder in folder_; both ways out pass through End.
 */
#include "downloader/dialogs/bt_task_dialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>

#include "common/format.h"
#include "common/paths.h"
#include "common/text.h"
#include "downloader/dialogs/dialog_settings.h"
#include "downloader/dialogs/message_box.h"
#include "downloader/dialogs/save_folder.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/resource.h"
#include "toolkit/message.h"

namespace pd {
namespace {

constexpr COLORREF kSurface = RGB(240, 240, 240);
constexpr COLORREF kLinkBlue = RGB(0, 128, 236);
// Counts the terminating null, so a folder has at most 259 characters.
constexpr int kFolderLimit = 260;

bool IsEdit(HWND control) {
    wchar_t cls[16] = {};
    ::GetClassNameW(control, cls, 16);
    return ::lstrcmpiW(cls, L"Edit") == 0;
}

// The seed's files as the engine lists them; false when the engine cannot open the seed.
bool ReadSeed(const std::wstring& seedPath, std::wstring& title, std::vector<SeedEntry>& files) {
    // Only a local drive, as for every seed file: a share would log on to its host.
    if (!om::is_local_drive_path(seedPath))
        return false;
    auto engine = Engine();
    tk::ComPtr<ILinkParser> parser;
    if (!engine || FAILED(engine->QueryInterface(IID_ILinkParser, parser.put_void())) || !parser)
        return false;
    tk::ComPtr<ITorrentInfo> info;
    // Compared with S_OK rather than tested with FAILED, so other success codes such as S_FALSE
    // also count as an unreadable seed.
    if (parser->OpenTorrent(seedPath.c_str(), info.put()) != S_OK || !info)
        return false;
    tk::Bstr seedTitle;
    info->GetTitle(seedTitle.put());
    title = seedTitle.str();
    LONG count = 0;
    info->GetFileCount(&count);
    for (LONG i = 0; i < count; ++i) {
        tk::Bstr name, folder;
        LONG kind = 0;
        LONGLONG size = 0;
        SeedEntry entry;
        if (SUCCEEDED(info->GetFile(i, name.put(), folder.put(), &kind, &size))) {
            entry.name = om::to_u16(name.str());
            // A negative size would turn into a huge number in the unsigned field and spoil the
            // total.
            entry.size = size > 0 ? static_cast<uint64_t>(size) : 0;
            entry.kind = kind;
        }
        // A file the engine could not describe keeps its place: the flags go by index.
        files.push_back(std::move(entry));
    }
    return true;
}

// Asks twice: first with no buffer for the number of files, then for the flags themselves. The
// result is empty when there is no task or either call fails.
std::vector<int32_t> TaskSelection(IBtTask* task) {
    LONG count = 0;
    if (!task || FAILED(task->GetFileSelection(&count, nullptr)) || count <= 0)
        return {};
    std::vector<LONG> flags(static_cast<size_t>(count));
    if (FAILED(task->GetFileSelection(&count, flags.data())))
        return {};
    // The count may differ on the second call. If it went from 5 to 7, the vector stays at the 5
    // entries it had room for; a negative count becomes 0 instead of an enormous size.
    flags.resize(
        static_cast<size_t>(std::max<LONG>(0, std::min<LONG>(count, static_cast<LONG>(flags.size())))));
    return std::vector<int32_t>(flags.begin(), flags.end());
}

} // namespace

BtTaskDialog::BtTaskDialog() : tk::Dialog(IDD_BT_TASK) {}

// folder_ is not set here: Fill takes it from the settings once the seed has been read.
void BtTaskDialog::SetUpNewTask(const std::wstring& seedPath) {
    properties_ = false;
    seedPath_ = seedPath;
    task_.reset();
}

void BtTaskDialog::SetUpProperties(const std::wstring& seedPath, const std::wstring& folder, IBtTask* task) {
    properties_ = true;
    seedPath_ = seedPath;
    folder_ = folder;
    task_ = tk::ComPtr<IBtTask>(task);
}

tk::MsgResult BtTaskDialog::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit();
        return TRUE;
    case WM_ERASEBKGND:
        return 1; // the paint fills everything
    case WM_PAINT: {
        tk::PaintScope paint(hwnd());
        Paint(paint.dc());
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_CTLCOLORSTATIC:
        // A read-only edit asks as a static; it keeps an edit's colours.
        if (IsEdit(reinterpret_cast<HWND>(lp)))
            return tk::kNotHandled;
        ::SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
        // The dialog keeps ownership of the brush, so it has to live as long as the controls are
        // painted with it.
        return reinterpret_cast<LRESULT>(staticBrush_.get());
    case WM_SETCURSOR: {
        POINT pt{};
        ::GetCursorPos(&pt);
        ::ScreenToClient(hwnd(), &pt);
        // The links are painted text, not controls, so the hand cursor has to be chosen by
        // position.
        if (LOWORD(lp) == HTCLIENT && OverLink(pt)) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        return tk::kNotHandled;
    }
    case WM_LBUTTONDOWN:
        OnClick(tk::PointFromLParam(lp));
        return 0;
    case WM_PD_FILE_CHECK_CHANGED:
        // wp is the index of the file and lp its new state; the total follows at once.
        selection_.SetChecked(static_cast<size_t>(wp), lp != 0);
        ShowTotal();
        return 0;
    case WM_COMMAND:
        switch (tk::CommandId(wp)) {
        case IDOK:
            if (!properties_) // properties: the default button is disabled, Enter does nothing
                OnStart();
            return 0;
        // Escape and the close box arrive here as well, as the dialog manager sends IDCANCEL for
        // them.
        case IDCANCEL:
            End(IDCANCEL);
            return 0;
        default:
            return tk::kNotHandled;
        }
    default:
        return tk::kNotHandled;
    }
}

void BtTaskDialog::OnInit() {
    // Created first, because Paint and the colour message for statics both use it.
    staticBrush_.reset(::CreateSolidBrush(kSurface));
    HWND list = Item(IDC_BT_FILES);
    list_.Attach(list, hwnd(), &selection_);
    // A size change makes the list ask for its row height again, now that it is subclassed.
    RECT rect{};
    ::GetWindowRect(list, &rect);
    ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rect), 2);
    // The first move takes one pixel off the height without repainting, the second restores it, so
    // the list ends up where it was.
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    ::MoveWindow(list, rect.left, rect.top + 1, width, height - 1, FALSE);
    ::MoveWindow(list, rect.left, rect.top, width, height, TRUE);
    list_.LoadCheckImages();

    // Each goes in at position 0, so they end up in the opposite order.
    struct Column {
        const wchar_t* text;
        int width;
    } columns[] = {{L"进度", 55}, {L"大小", 65}, {L"文件名称", 270}};
    // On screen the order is file name, size, progress, together 55 + 65 + 270 = 390 pixels wide.
    for (const Column& c : columns) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        column.fmt = LVCFMT_LEFT;
        column.cx = c.width;
        column.pszText = const_cast<wchar_t*>(c.text);
        ListView_InsertColumn(list, 0, &column);
    }

    // Has to precede the folder text, because for a new task Fill is what sets folder_.
    Fill();
    SetItemText(IDC_BT_FOLDER, folder_.c_str());
    if (properties_) {
        ::SendMessageW(Item(IDC_BT_FOLDER), EM_SETREADONLY, TRUE, 0);
        ::EnableWindow(Item(IDOK), FALSE);
    }
}

void BtTaskDialog::Fill() {
    std::vector<SeedEntry> files;
    if (!ReadSeed(seedPath_, title_, files))
        return; // nothing listed, no folder read, the total left as it is
    const DialogSettings& settings = TheDialogSettings();
    settingsFolder_ = settings.readLastSaveFolder ? settings.readLastSaveFolder() : std::wstring();
    // Cut to 259 characters so that the text fits the buffer in OnStart together with its null.
    if (settingsFolder_.size() >= kFolderLimit)
        settingsFolder_.resize(kFolderLimit - 1);
    if (settingsFolder_.empty())
        settingsFolder_ = kDefaultSaveFolder;
    // Properties keep the folder given to SetUpProperties; a new task starts with the remembered
    // one. Assigning to selection_ keeps the object in place, so the pointer handed to list_ stays
    // valid.
    if (properties_) {
        selection_ = SeedSelection::ForProperties(std::move(files), TaskSelection(task_.get()));
    } else {
        folder_ = settingsFolder_;
        selection_ = SeedSelection::ForNewTask(std::move(files));
    }
    // Comes after the assignment, so the list shows the new selection.
    list_.Fill();
    ShowTotal();
}

void BtTaskDialog::ShowTotal() {
    const std::wstring text = om::to_wide(om::format_size_prec(selection_.selectedSize(), 2));
    SetItemText(IDC_BT_TOTAL, text.c_str());
}

void BtTaskDialog::Paint(HDC dc) {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    ::FillRect(dc, &client, staticBrush_.get());
    // Made on the first paint and kept for later ones. The TRUE asks for an underline, which gives
    // the text its link look.
    if (!linkFont_)
        linkFont_.reset(::CreateFontW(16, 0, 0, 0, 15, FALSE, TRUE, FALSE, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                      nullptr));
    tk::SelectObjectScope font(dc, linkFont_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, kLinkBlue);
    // OverLink and OnClick test the same condition and the same rectangles; change all three
    // together. The last argument of each TextOutW is the number of characters in its text and has
    // to follow any new wording.
    if (!properties_)
        ::TextOutW(dc, kChangeFolder.left, kChangeFolder.top, L"更改目录", 4);
    ::TextOutW(dc, kCheckAll.left, kCheckAll.top, L"全选", 2);
    ::TextOutW(dc, kInvert.left, kInvert.top, L"反选", 2);
}

bool BtTaskDialog::OverLink(POINT pt) const {
    return ::PtInRect(&kCheckAll, pt) || ::PtInRect(&kInvert, pt) ||
           (!properties_ && ::PtInRect(&kChangeFolder, pt));
}

void BtTaskDialog::OnClick(POINT pt) {
    if (!properties_ && ::PtInRect(&kChangeFolder, pt)) {
        ChooseFolder();
        return;
    }
    if (::PtInRect(&kCheckAll, pt))
        selection_.CheckAll();
    else if (::PtInRect(&kInvert, pt))
        selection_.Invert();
    else
        return;
    // Reached only after a link changed the ticks; a click elsewhere has returned by now. The list
    // is redrawn because many rows may have changed at once.
    ShowTotal();
    ::InvalidateRect(list_.hwnd(), nullptr, FALSE);
}

void BtTaskDialog::ChooseFolder() {
    auto path = BrowseForFolder(hwnd(), L"选择文件夹", BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
    // With no folder chosen, both folder_ and the text stay as they were.
    if (!path)
        return;
    folder_ = *path;
    SetItemText(IDC_BT_FOLDER, path->c_str());
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// Checks the selection first, then the folder. If either is refused, the dialog stays open with
// its contents, so the user can correct them.
void BtTaskDialog::OnStart() {
    if (selection_.selectedCount() == 0) {
        ShowMessageBox(hwnd(), L"提示", L"请选择至少一个文件", nullptr, L"确定", nullptr, nullptr,
                       kIconInformation, kMessageBoxButton1);
        return;
    }
    // Read from the control rather than from folder_, since the user may have typed a path. Longer
    // text is cut to 259 characters.
    wchar_t folder[kFolderLimit] = {};
    ::GetDlgItemTextW(hwnd(), IDC_BT_FOLDER, folder, kFolderLimit);
    if (!EnsureSaveFolder(folder)) {
        ::MessageBoxW(hwnd(), L"保存路径不正确", L"提示", MB_OK | MB_ICONWARNING);
        return;
    }
    // Stored after the check, so a refused folder does not become the default for the next task.
    folder_ = folder;
    if (const DialogSettings& settings = TheDialogSettings(); settings.writeLastSaveFolder)
        settings.writeLastSaveFolder(folder_);
    End(IDOK);
}

// The shared way out for OK and cancel: the list is cleared before the dialog is told to end.
// selection_ and folder_ are left as they are.
void BtTaskDialog::End(INT_PTR result) {
    list_.Clear();
    EndDialog(result);
}

} // namespace pd
