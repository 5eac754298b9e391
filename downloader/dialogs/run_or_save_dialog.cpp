/*
 * Runs one dialog in two modes, picked by the SetUp call made before DoModal: an editable save
 * prompt for a link, or a read-only view of a task. For a web link the prompt creates a task,
 * hooks a ProbeSink to it and starts the probe. The size event travels through the sink to
 * OnTaskEvent, which stops listening and shows the size. Closing the window and destroying the
 * object go through StopListening as well. Saving or opening directly copies the edits into the
 * fields before the dialog ends, so the accessors then give the final values.
 */
#include "downloader/dialogs/run_or_save_dialog.h"

#include <shlobj.h>

#include "common/format.h"
#include "common/system.h"
#include "common/text.h"
#include "downloader/dialogs/dialog_settings.h"
#include "downloader/dialogs/name_selection.h"
#include "downloader/dialogs/save_folder.h"
#include "downloader/engine/task_manager.h"
#include "downloader/resources/resource.h"
#include "toolkit/message.h"

namespace pd {

// The engine holds this sink while a probe runs and may release it on any thread; the dialog cuts
// itself off before its window goes, so a late event finds nobody.
class ProbeSink final : public ITaskEventSink {
  public:
    explicit ProbeSink(RunOrSaveDialog* dialog) : dialog_(dialog) {}
    void Detach() { dialog_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        // A successful query hands out a counted reference that the caller must release; a refused
        // one sets `out` to null.
        if (iid == IID_IUnknown || iid == IID_ITaskEventSink) {
            *out = static_cast<ITaskEventSink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object may be gone before the return
        // statement reads it.
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE OnTaskEvent(ITask* task, LONG event) override {
        try {
            if (dialog_)
                dialog_->OnTaskEvent(task, event);
        } catch (...) {
            // Nothing may unwind into the engine.
        }
        // The engine gets S_OK even when the dialog is detached or its handler threw.
        return S_OK;
    }

  private:
    // Not owned. Once it is null, events are accepted and dropped.
    RunOrSaveDialog* dialog_;
    // The first reference belongs to the creator: RunOrSaveDialog keeps it in sink_ and gives it
    // up in StopListening.
    LONG refs_ = 1;
};

namespace {

constexpr COLORREF kSurface = RGB(240, 240, 240);
// Counts the terminator, so an edit's text is read up to 259 characters.
constexpr int kTextLimit = 260;

// COM promises one fixed pointer per object only for IUnknown. Two other interface pointers may
// differ although they belong to the same object, so both sides are queried first. A null argument
// matches nothing, not even another null.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b)
        return false;
    tk::ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_IUnknown, ua.put_void());
    b->QueryInterface(IID_IUnknown, ub.put_void());
    return ua && ua.get() == ub.get();
}

// Window class names ignore case, hence the comparison without case. A name longer than 15
// characters is cut off, which cannot turn it into "Edit".
bool IsEdit(HWND control) {
    wchar_t cls[16] = {};
    ::GetClassNameW(control, cls, 16);
    return ::lstrcmpiW(cls, L"Edit") == 0;
}

} // namespace

RunOrSaveDialog::RunOrSaveDialog() : tk::Dialog(IDD_RUN_OR_SAVE) {}

RunOrSaveDialog::~RunOrSaveDialog() {
    StopListening();
}

void RunOrSaveDialog::SetUpWebPrompt(const std::wstring& link, const std::wstring& name,
                                     const std::wstring& referrer, const std::wstring& cookie) {
    properties_ = false;
    kind_ = engine::kKindWeb;
    link_ = link;
    name_ = name;
    referrer_ = referrer;
    cookie_ = cookie;
}

// Name and size are not known yet; InitPrompt gets them by parsing the link.
void RunOrSaveDialog::SetUpEd2kPrompt(const std::wstring& link) {
    properties_ = false;
    kind_ = engine::kKindEd2k;
    link_ = link;
}

// Here folder_ is the value to display, while in prompt mode InitPrompt overwrites it.
void RunOrSaveDialog::SetUpProperties(const std::wstring& name, LONGLONG totalSize,
                                      const std::wstring& folder) {
    properties_ = true;
    name_ = name;
    totalSize_ = totalSize;
    folder_ = folder;
}

tk::MsgResult RunOrSaveDialog::OnMessage(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit();
        return properties_ ? TRUE : FALSE; // the prompt sets the focus itself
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
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wp);
        // Read-only edits ask as statics; they keep the edits' colours.
        if (message == WM_CTLCOLOREDIT || IsEdit(reinterpret_cast<HWND>(lp))) {
            ::SetTextColor(dc, RGB(0, 0, 255));
            ::SetBkColor(dc, RGB(255, 255, 255));
            return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
        }
        ::SetBkMode(dc, TRANSPARENT);
        // The same brush that Paint uses for the surface, so statics blend into the dialog.
        return reinterpret_cast<LRESULT>(staticBrush_.get());
    }
    case WM_SETCURSOR:
        if (!properties_ && LOWORD(lp) == HTCLIENT && InChangeFolder()) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        return tk::kNotHandled;
    case WM_LBUTTONDOWN:
        if (!properties_) {
            const POINT pt = tk::PointFromLParam(lp);
            if (::PtInRect(&kChangeFolder, pt))
                ChooseFolder();
        }
        return 0;
    case WM_COMMAND:
        switch (tk::CommandId(wp)) {
        case IDOK:
            if (!properties_) // properties: the default button is disabled, Enter does nothing
                OnSave();
            return 0;
        case IDC_RS_OPEN:
            if (!properties_)
                OnOpenDirectly();
            return 0;
        case IDCANCEL:
            EndDialog(IDCANCEL);
            return 0;
        default:
            return tk::kNotHandled;
        }
    case WM_DESTROY:
        // Done while the window is going away, so that a later size event does not try to write
        // into its controls.
        StopListening();
        return tk::kNotHandled;
    default:
        return tk::kNotHandled;
    }
}

// Usually finds sink_ already null after WM_DESTROY and returns at once.
void RunOrSaveDialog::OnFinalMessage(HWND) {
    StopListening();
}

void RunOrSaveDialog::OnInit() {
    // Created first because activating the window can already bring a paint, and Paint fills the
    // client area with this brush.
    staticBrush_.reset(::CreateSolidBrush(kSurface));
    om::activate_window(hwnd());
    if (properties_)
        InitProperties();
    else
        InitPrompt();
}

void RunOrSaveDialog::InitProperties() {
    ::SetWindowTextW(hwnd(), L"任务属性");
    SetItemText(IDC_RS_QUESTION, L"任务属性");
    // These two edits become read-only and not disabled, so the user can still select and copy
    // their text.
    SetItemText(IDC_RS_FOLDER, folder_.c_str());
    SetItemText(IDC_RS_NAME, name_.c_str());
    ::SendMessageW(Item(IDC_RS_FOLDER), EM_SETREADONLY, TRUE, 0);
    ::SendMessageW(Item(IDC_RS_NAME), EM_SETREADONLY, TRUE, 0);
    ::EnableWindow(Item(IDOK), FALSE);
    ::EnableWindow(Item(IDC_RS_OPEN), FALSE);
    ShowSize(totalSize_);
}

void RunOrSaveDialog::InitPrompt() {
    const DialogSettings& settings = TheDialogSettings();
    // The callback is optional; without one, or when it returns nothing, the fixed default folder
    // below is used.
    folder_ = settings.readLastSaveFolder ? settings.readLastSaveFolder() : std::wstring();
    if (folder_.empty())
        folder_ = L"C:\\VIReruduzo\\";
    // OnSave reads the folder back through a buffer of kTextLimit characters. A remembered path of
    // 300 characters is cut to 259 here, so the edit never starts with more than can be read back.
    if (folder_.size() >= kTextLimit)
        folder_.resize(kTextLimit - 1);
    SetItemText(IDC_RS_FOLDER, folder_.c_str());
    ::SetWindowTextW(hwnd(), link_.c_str());
    if (kind_ == engine::kKindWeb) {
        SetItemText(IDC_RS_NAME, name_.c_str());
        StartProbe();
    } else if (kind_ == engine::kKindEd2k) {
        tk::ComPtr<ILinkParser> parser;
        if (auto engine = Engine())
            engine->QueryInterface(IID_ILinkParser, parser.put_void());
        LONGLONG size = 0;
        tk::Bstr name, hash;
        // Only an exact S_OK counts. Other success codes such as S_FALSE are treated like a
        // failure and leave name_ and totalSize_ as they were.
        if (parser && parser->ParseEd2k(link_.c_str(), &size, name.put(), hash.put()) == S_OK) {
            name_ = name.str();
            totalSize_ = size;
        }
        SetItemText(IDC_RS_NAME, name_.c_str());
        ShowSize(totalSize_);
    }
    // Has to follow the branches above, since it reads the name back from the edit they filled.
    SelectName();
}

// Every failure here is quiet: the prompt stays usable, only without a probed size.
void RunOrSaveDialog::StartProbe() {
    auto engine = Engine();
    tk::ComPtr<ITask> task;
    if (!engine || FAILED(CreateWebTask(link_, name_, referrer_, cookie_, folder_, task)))
        return; // the size stays "0B"
    tk::ComPtr<IUrlTask> url;
    if (FAILED(task.As(url)) || !url)
        return;
    // Listening before the probe starts: a quick answer would otherwise find no sink.
    sink_ = new ProbeSink(this);
    if (FAILED(url->SetEventSink(sink_))) {
        // probe_ is still empty at this point, so this only detaches and releases the sink.
        StopListening();
        return;
    }
    // Kept before the probe begins, because OnTaskEvent ignores events while probe_ is empty and
    // an answer may arrive during BeginProbe.
    probe_ = std::move(task);
    if (FAILED(engine->BeginProbe(probe_.get())))
        StopListening();
}

// The order matters: the task is told to forget the sink, the sink then forgets the dialog, and
// the dialog's own reference goes last. If the engine still holds the sink, its calls find no
// dialog. Clearing sink_ makes repeated calls do nothing, which the several callers rely on.
void RunOrSaveDialog::StopListening() {
    if (!sink_)
        return;
    tk::ComPtr<IUrlTask> url;
    if (probe_ && SUCCEEDED(probe_.As(url)) && url)
        url->SetEventSink(nullptr);
    sink_->Detach();
    sink_->Release();
    sink_ = nullptr;
}

void RunOrSaveDialog::OnTaskEvent(ITask* task, LONG event) {
    // Events of another kind or for another task are ignored. The tasks are compared by COM
    // identity and not by raw pointer.
    if (event != engine::kEventSizeKnown || !probe_ || !SameObject(task, probe_.get()))
        return;
    // One size is enough, so listening ends here. probe_ itself stays set and is read just below.
    StopListening();
    LONGLONG size = 0;
    probe_->GetTotalSize(&size);
    totalSize_ = size;
    ShowSize(size);
}

void RunOrSaveDialog::ShowSize(LONGLONG size) {
    const std::wstring text = om::to_wide(om::format_size(static_cast<double>(size)));
    SetItemText(IDC_RS_SIZE, text.c_str());
}

void RunOrSaveDialog::SelectName() {
    HWND edit = Item(IDC_RS_NAME);
    ::SetFocus(edit);
    const std::wstring name = ItemText(IDC_RS_NAME);
    // For "setup.exe" the end is 5: typing replaces "setup" and leaves ".exe".
    const size_t end = NameSelectionEnd(om::to_u16(name));
    ::SendMessageW(edit, EM_SETSEL, 0, static_cast<LPARAM>(end));
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

void RunOrSaveDialog::Paint(HDC dc) {
    RECT client{};
    ::GetClientRect(hwnd(), &client);
    ::FillRect(dc, &client, staticBrush_.get());
    // The properties view has no "更改" link; OnMessage ignores clicks and the hand cursor there as
    // well.
    if (properties_)
        return;
    if (!changeFont_)
        changeFont_.reset(::CreateFontW(16, 0, 0, 0, 15, FALSE, TRUE, FALSE, DEFAULT_CHARSET,
                                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                        DEFAULT_PITCH, nullptr));
    tk::SelectObjectScope font(dc, changeFont_.get());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 128, 236));
    ::TextOutW(dc, kChangeFolder.left, kChangeFolder.top, L"更改", 2);
}

// Serves the cursor only; a click is tested with the point that its own message carries.
bool RunOrSaveDialog::InChangeFolder() const {
    POINT pt{};
    ::GetCursorPos(&pt);
    ::ScreenToClient(hwnd(), &pt);
    return ::PtInRect(&kChangeFolder, pt) != FALSE;
}

void RunOrSaveDialog::ChooseFolder() {
    auto path = BrowseForFolder(hwnd(), L"选择文件夹", BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
    if (!path)
        return;
    // Only the edit changes here. folder_ follows in OnSave, so cancelling the dialog later does
    // not take over the chosen folder.
    SetItemText(IDC_RS_FOLDER, path->c_str());
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void RunOrSaveDialog::OnSave() {
    wchar_t folder[kTextLimit] = {};
    ::GetDlgItemTextW(hwnd(), IDC_RS_FOLDER, folder, kTextLimit);
    // A folder that fails the check keeps the dialog open, with the fields and the remembered
    // folder unchanged.
    if (!EnsureSaveFolder(folder)) {
        ::MessageBoxW(hwnd(), L"保存路径不正确", L"提示", MB_OK | MB_ICONWARNING);
        return;
    }
    wchar_t name[kTextLimit] = {};
    ::GetDlgItemTextW(hwnd(), IDC_RS_NAME, name, kTextLimit);
    folder_ = folder;
    name_ = name;
    // Remembering the folder is optional too; InitPrompt offers it again through the matching read
    // callback.
    if (const DialogSettings& settings = TheDialogSettings(); settings.writeLastSaveFolder)
        settings.writeLastSaveFolder(folder_);
    EndDialog(IDOK);
}

// Takes the name from the edit but puts the temp folder in folder_. The folder edit is neither
// read nor checked, and the remembered save folder is not updated.
void RunOrSaveDialog::OnOpenDirectly() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    wchar_t name[kTextLimit] = {};
    ::GetDlgItemTextW(hwnd(), IDC_RS_NAME, name, kTextLimit);
    folder_ = temp;
    name_ = name;
    // The separate result code lets the caller tell opening directly from saving.
    EndDialog(IDC_RS_OPEN);
}

} // namespace pd
