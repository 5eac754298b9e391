// The browser's side of the Pixmend protocol, as one scripted session:
//
//   browser-sim pixmend STEP...
//
// The session keeps the browser's shared blocks open and owns real top-level windows (hidden)
// that receive Pixmend's replies. Steps run in order:
//
//   blocks[=COOKIEFOLDER]   create KVIRCookiePath (holding the folder) and KVIREmbedDetect
//   start[=PATH]            start Pixmend (default: Pixmend.exe beside this program)
//   start-wait=MS           start another instance and wait for its end: "instance-exited CODE"
//   wait-window=MS          wait for Pixmend's hidden window: "window-found 0|1"; exit-wait
//                           then also tells the time since it was found
//   window-info             "window-visible 0|1 toolwindow 0|1 popup 0|1"
//   window=NAME             create a browser window
//   destroy=NAME            destroy it
//   register=NAME / unregister=NAME   ClientRegistration with flag 1 / 0
//   request=NAME,TID,URL[,URL...]     RepairRequest, action 1; an URL may be written EXTRA|URL
//   forward=NAME            PendingForward
//   raw=[NAME],HEX          send bytes as they are, NAME's handle as source: "sent RESULT"
//   null-data               WM_COPYDATA without data: "sent RESULT"
//   storm=NAME,COUNT,SEED   random and mutated payloads with NAME as source: "storm-sent COUNT",
//                           "storm-restarts K" (clean exits on the way: the new instance gets the
//                           registrations again), or "storm-crash CODE"
//   pump=MS                 handle incoming messages for a while
//   answers=MS              whether Pixmend's window handles a message within MS: "answers 0|1"
//   wait-event=NAME,MS      pump until the named event (made by the test) is set: "event NAME 0|1"
//   results=NAME,N,MS       pump until NAME has N RepairResults: "results NAME COUNT"
//   exits=NAME,N,MS         pump until NAME has N HelperExits: "exits NAME COUNT"
//   report / take           print the report text at offset 0 ("report TEXT" or "report-empty");
//                           take then clears the first byte like the browser
//   fill-report=TEXT        write TEXT at offset 0 (a report the browser has not taken)
//   exit-wait=MS            wait for Pixmend to end: "exited CODE MS-SINCE-START MS-SINCE-WINDOW
//                           MS-WAITED" or "still-running"
//
// Every reply is printed when it arrives: "result NAME url=U path=P size=WxH", "helper-exit NAME".
// A Pixmend that this session started and that still runs at the end is terminated ("killed").
#include "tools/browser-sim/commands.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/share_memory.h"
#include "common/text.h"
#include "repair/ipc_message.h"
#include "repair/send_message_win.h"
#include "repair/wire_handle.h"
#include "toolkit/handles.h"

namespace {

using om::win32::multiprocess::share_memory;
using namespace pixmend;

constexpr wchar_t kSimWindowClass[] = L"BrowserSim_PixmendClient";
constexpr wchar_t kPixmendClass[] = L"KV_ImgRepair_RemoteMessage_Wnd";

std::string Utf8(std::u16string_view s) {
    return om::utf16_to_utf8(s);
}
std::string Utf8(std::wstring_view s) {
    return om::utf16_to_utf8(om::to_u16(s));
}

// Texts from the peer may hold line breaks and other controls; one reply stays one line.
std::string Printable(std::u16string_view s) {
    std::string text = Utf8(s);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return text;
}

void Line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct ClientWindow {
    std::string name;
    HWND hwnd = nullptr;
    int results = 0;
    int exits = 0;
    bool registered = false;
};

// One step of the command line: KEY or KEY=ARG,ARG,...
struct StepArgs {
    std::wstring key;
    std::vector<std::wstring> args;

    std::wstring Arg(std::size_t i) const { return i < args.size() ? args[i] : std::wstring(); }
    unsigned long Num(std::size_t i, unsigned long dflt) const {
        return i < args.size() && !args[i].empty() ? std::wcstoul(args[i].c_str(), nullptr, 10) : dflt;
    }
};

// Where a storm stands: the window it sends to, the clean restarts so far, and whether Pixmend
// crashed (which ends the storm).
struct StormState {
    HWND target = nullptr;
    unsigned restarts = 0;
    bool crashed = false;
};

class Session {
  public:
    ~Session();
    int Run(int argc, wchar_t** argv);

  private:
    bool Step(const StepArgs& step);
    ClientWindow* Client(const std::wstring& name);
    HWND PixmendWindow() const { return ::FindWindowW(kPixmendClass, nullptr); }
    void Pump(DWORD ms, const std::function<bool()>& done = {});
    LRESULT SendTo(ClientWindow& from, IpcMessage& message);

    // The steps, one each (some serve two keys).
    bool OpenBlocks(const StepArgs& step);
    bool StartPixmend(const StepArgs& step);
    bool StartAndWait(const StepArgs& step);
    bool WaitWindow(const StepArgs& step);
    bool WindowInfo(const StepArgs& step);
    bool CreateClient(const StepArgs& step);
    bool DestroyClient(const StepArgs& step);
    bool Registration(const StepArgs& step);
    bool Request(const StepArgs& step);
    bool Forward(const StepArgs& step);
    bool SendRaw(const StepArgs& step);
    bool SendNullData(const StepArgs& step);
    bool StormStep(const StepArgs& step);
    bool PumpStep(const StepArgs& step);
    bool Answers(const StepArgs& step);
    bool WaitEvent(const StepArgs& step);
    bool CountReplies(const StepArgs& step);
    bool ReadReport(const StepArgs& step);
    bool FillReport(const StepArgs& step);
    bool ExitWait(const StepArgs& step);

    void Storm(ClientWindow& from, unsigned count, unsigned seed);
    bool RestartAfterExit(StormState& storm);
    bool Deliver(StormState& storm, const std::uint8_t* data, std::size_t size, ULONG_PTR tag);
    void SyncProbe(StormState& storm, ClientWindow& sync);

    static LRESULT CALLBACK ClientProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void OnCopyData(ClientWindow& client, const COPYDATASTRUCT& cds);
    HWND CreateClientWindow(const std::wstring& title, ClientWindow* client);

    std::map<std::wstring, std::unique_ptr<ClientWindow>> clients_;
    share_memory cookieBlock_, reportBlock_;
    tk::UniqueHandle pixmend_;
    DWORD startTick_ = 0;
    DWORD windowTick_ = 0;
    bool quietResults_ = false; // during a storm, replies are counted, not printed
};

std::wstring ExeFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

tk::UniqueHandle StartProcess(const std::wstring& exe) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return {};
    tk::UniqueHandle thread(pi.hThread);
    return tk::UniqueHandle(pi.hProcess);
}

std::vector<std::wstring> Split(const std::wstring& s, wchar_t sep) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos - start));
        if (pos == std::wstring::npos)
            return parts;
        start = pos + 1;
    }
}

// Valid messages for a storm to mutate.
std::vector<std::vector<std::uint8_t>> StormBases() {
    std::vector<std::vector<std::uint8_t>> bases;
    RepairRequest req;
    req.entries = {{u"ab", u"http://127.0.0.1:9/a.png"}, {u"", u"http://127.0.0.1:9/b.gif"}};
    req.tid = 3;
    auto b = req.Serialize();
    bases.emplace_back(b->begin(), b->end());
    RepairRequest text;
    text.action = 0;
    text.text = u"page";
    b = text.Serialize();
    bases.emplace_back(b->begin(), b->end());
    PendingForward fwd;
    b = fwd.Serialize();
    bases.emplace_back(b->begin(), b->end());
    ClientRegistration reg;
    b = reg.Serialize();
    bases.emplace_back(b->begin(), b->end());
    return bases;
}

// Half random bytes (with a known or odd type where there is room for one), half a valid
// message with one to four mutations.
std::vector<std::uint8_t> StormPayload(std::mt19937& rng,
                                       const std::vector<std::vector<std::uint8_t>>& bases) {
    static const std::uint32_t types[] = {17, 18, 19, 21, 8192, 0, 0xFFFFFFFFu};
    static const std::uint32_t edgy[] = {0, 1, 2, 3, 7, 8, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu};
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::vector<std::uint8_t> p;
    if (pick(2) == 0) {
        p.resize(pick(96));
        for (auto& b : p)
            b = static_cast<std::uint8_t>(rng());
        if (p.size() >= 12) {
            const std::uint32_t t = types[pick(std::size(types))];
            std::memcpy(p.data() + 8, &t, 4);
        }
        return p;
    }
    p = bases[pick(static_cast<unsigned>(bases.size()))];
    for (unsigned m = 0, n = 1 + pick(4); m < n && !p.empty(); ++m) {
        switch (pick(4)) {
        case 0:
            p[pick(static_cast<unsigned>(p.size()))] = static_cast<std::uint8_t>(rng());
            break;
        case 1:
            p.resize(pick(static_cast<unsigned>(p.size()) + 1));
            break;
        case 2:
            if (p.size() >= 4) {
                const std::uint32_t v = edgy[pick(std::size(edgy))];
                std::memcpy(p.data() + pick(static_cast<unsigned>(p.size()) - 3), &v, 4);
            }
            break;
        default:
            p.insert(p.end(), pick(16), static_cast<std::uint8_t>(rng()));
            break;
        }
    }
    return p;
}

Session::~Session() {
    for (auto& [name, c] : clients_)
        if (c->hwnd)
            ::DestroyWindow(c->hwnd);
    if (pixmend_ && ::WaitForSingleObject(pixmend_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(pixmend_.get(), 1);
        ::WaitForSingleObject(pixmend_.get(), 5000);
        Line("killed");
    }
}

ClientWindow* Session::Client(const std::wstring& name) {
    auto it = clients_.find(name);
    if (it == clients_.end()) {
        std::fprintf(stderr, "no window named %ls\n", name.c_str());
        return nullptr;
    }
    return it->second.get();
}

LRESULT CALLBACK Session::ClientProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    if (msg == WM_COPYDATA && lp) {
        auto* client = reinterpret_cast<ClientWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        auto* session = reinterpret_cast<Session*>(::GetPropW(hwnd, L"BrowserSimSession"));
        if (client && session)
            session->OnCopyData(*client, *reinterpret_cast<const COPYDATASTRUCT*>(lp));
        return 1;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Session::OnCopyData(ClientWindow& client, const COPYDATASTRUCT& cds) {
    if (!cds.lpData)
        return;
    const Bytes payload(static_cast<const std::uint8_t*>(cds.lpData), cds.cbData);
    auto message = ParseIpcMessage(payload);
    if (auto* r = std::get_if<RepairResult>(&message)) {
        ++client.results;
        if (!quietResults_)
            Line("result " + client.name + " url=" + Printable(r->url) + " path=" + Printable(r->path) +
                 " size=" + std::to_string(r->width) + "x" + std::to_string(r->height));
        return;
    } else if (std::holds_alternative<HelperExit>(message)) {
        ++client.exits;
        Line("helper-exit " + client.name);
    } else {
        Line("unexpected-message " + client.name + " type=" + std::to_string(PayloadType(payload)));
    }
}

// A hidden top-level window of the simulator's class that hands its replies to client.
HWND Session::CreateClientWindow(const std::wstring& title, ClientWindow* client) {
    HWND hwnd = ::CreateWindowExW(0, kSimWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), client);
    if (hwnd)
        ::SetPropW(hwnd, L"BrowserSimSession", this);
    return hwnd;
}

void Session::Pump(DWORD ms, const std::function<bool()>& done) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done && done())
            return;
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= ms)
            return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(ms - elapsed, 50), QS_ALLINPUT);
    }
}

LRESULT Session::SendTo(ClientWindow& from, IpcMessage& message) {
    message.source = WireFromHwnd(from.hwnd);
    message.destination = WireFromHwnd(PixmendWindow());
    return send_message(&message);
}

// Without pending work Pixmend ends itself (quiet checks, or its last client unregistered by a
// mutated payload): a clean exit is started again with the registrations repeated; any other end
// is a crash and stops the storm.
bool Session::RestartAfterExit(StormState& storm) {
    DWORD code = 259;
    if (!pixmend_ || ::WaitForSingleObject(pixmend_.get(), 5000) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(pixmend_.get(), &code) || code != 0) {
        Line("storm-crash " + std::to_string(code));
        storm.crashed = true;
        return false;
    }
    pixmend_ = StartProcess(ExeFolder() + L"Pixmend.exe");
    storm.target = nullptr;
    Pump(15000, [&] { return (storm.target = PixmendWindow()) != nullptr; });
    if (!pixmend_ || !storm.target) {
        Line("storm-restart-failed");
        storm.crashed = true;
        return false;
    }
    ++storm.restarts;
    for (auto& [name, c] : clients_)
        if (c->registered) {
            ClientRegistration again;
            SendTo(*c, again);
        }
    return true;
}

bool Session::Deliver(StormState& storm, const std::uint8_t* data, std::size_t size, ULONG_PTR tag) {
    std::uint8_t dummy = 0;
    COPYDATASTRUCT cds{};
    cds.dwData = tag;
    cds.cbData = static_cast<DWORD>(size);
    cds.lpData = size ? const_cast<std::uint8_t*>(data) : &dummy;
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD_PTR result = 0;
        if (::SendMessageTimeoutW(storm.target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL,
                                  5000, &result))
            return true;
        if (!RestartAfterExit(storm))
            return false;
    }
    return false;
}

// A request from a window of its own, answered only once every payload before it was handled:
// it keeps Pixmend's queue short and proves it still answers.
void Session::SyncProbe(StormState& storm, ClientWindow& sync) {
    RepairRequest probe;
    probe.source = WireFromHwnd(sync.hwnd);
    probe.entries = {{u"", u"http://127.0.0.1:1/sync.png"}};
    auto bytes = probe.Serialize();
    const int before = sync.results;
    if (Deliver(storm, bytes->data(), bytes->size(), 0))
        Pump(30000, [&] {
            return sync.results > before ||
                   (pixmend_ && ::WaitForSingleObject(pixmend_.get(), 0) == WAIT_OBJECT_0);
        });
}

void Session::Storm(ClientWindow& from, unsigned count, unsigned seed) {
    std::mt19937 rng(seed);
    StormState storm;
    storm.target = PixmendWindow();
    const auto bases = StormBases();

    ClientWindow sync;
    sync.name = "storm-sync";
    sync.hwnd = CreateClientWindow(L"storm-sync", &sync);
    quietResults_ = true;

    unsigned sent = 0;
    for (unsigned i = 0; i < count && !storm.crashed; ++i) {
        std::vector<std::uint8_t> p = StormPayload(rng, bases);
        // Replies must come back here, never to some other window of the desktop.
        if (p.size() >= 4) {
            const std::uint32_t src = WireFromHwnd(from.hwnd);
            std::memcpy(p.data(), &src, 4);
        }
        if (Deliver(storm, p.data(), p.size(), i))
            ++sent;
        if (i % 500 == 499 && !storm.crashed)
            SyncProbe(storm, sync);
    }
    quietResults_ = false;
    ::DestroyWindow(sync.hwnd);
    Line("storm-sent " + std::to_string(sent));
    Line("storm-restarts " + std::to_string(storm.restarts));
}

bool Session::OpenBlocks(const StepArgs& step) {
    if (!cookieBlock_.open("KVIRCookiePath", 520) || !reportBlock_.open("KVIREmbedDetect", 16384))
        return false;
    std::wstring folder = step.args.empty() ? L"" : step.Arg(0);
    if (auto* data = static_cast<wchar_t*>(cookieBlock_.lock(INFINITE))) {
        folder = folder.substr(0, 259);
        std::memcpy(data, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
        cookieBlock_.unlock();
    }
    return true;
}

bool Session::StartPixmend(const StepArgs& step) {
    std::wstring exe = step.args.empty() ? ExeFolder() + L"Pixmend.exe" : step.Arg(0);
    pixmend_ = StartProcess(exe);
    startTick_ = ::GetTickCount();
    if (!pixmend_)
        return false;
    Line("started " + std::to_string(::GetProcessId(pixmend_.get())));
    return true;
}

bool Session::StartAndWait(const StepArgs& step) {
    tk::UniqueHandle second = StartProcess(ExeFolder() + L"Pixmend.exe");
    if (!second)
        return false;
    DWORD code = 259;
    if (::WaitForSingleObject(second.get(), step.Num(0, 10000)) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(second.get(), &code);
    else
        ::TerminateProcess(second.get(), 1);
    Line("instance-exited " + std::to_string(code));
    return true;
}

bool Session::WaitWindow(const StepArgs& step) {
    bool found = false;
    Pump(step.Num(0, 10000), [&] { return found = PixmendWindow() != nullptr; });
    windowTick_ = ::GetTickCount();
    Line(std::string("window-found ") + (found ? "1" : "0"));
    return true;
}

bool Session::WindowInfo(const StepArgs&) {
    HWND w = PixmendWindow();
    const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE), ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
    Line(std::string("window-visible ") + (::IsWindowVisible(w) ? "1" : "0") + " toolwindow " +
         ((ex & WS_EX_TOOLWINDOW) ? "1" : "0") + " popup " + ((style & WS_POPUP) ? "1" : "0"));
    return true;
}

bool Session::CreateClient(const StepArgs& step) {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ClientProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kSimWindowClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    if (!registered)
        return false;
    auto client = std::make_unique<ClientWindow>();
    client->name = Utf8(step.Arg(0));
    client->hwnd = CreateClientWindow(step.Arg(0), client.get());
    if (!client->hwnd)
        return false;
    clients_[step.Arg(0)] = std::move(client);
    return true;
}

bool Session::DestroyClient(const StepArgs& step) {
    ClientWindow* c = Client(step.Arg(0));
    if (!c)
        return false;
    ::DestroyWindow(c->hwnd);
    c->hwnd = nullptr;
    return true;
}

bool Session::Registration(const StepArgs& step) {
    ClientWindow* c = Client(step.Arg(0));
    if (!c)
        return false;
    ClientRegistration m;
    m.flag = step.key == L"register" ? 1 : 0;
    c->registered = m.flag != 0;
    SendTo(*c, m);
    return true;
}

bool Session::Request(const StepArgs& step) {
    ClientWindow* c = Client(step.Arg(0));
    if (!c)
        return false;
    RepairRequest m;
    m.tid = static_cast<std::uint32_t>(step.Num(1, 0));
    for (std::size_t i = 2; i < step.args.size(); ++i) {
        const std::wstring& text = step.args[i];
        auto bar = text.find(L'|');
        RequestEntry e;
        if (bar != std::wstring::npos) {
            e.extraText = om::to_u16(text.substr(0, bar));
            e.url = om::to_u16(text.substr(bar + 1));
        } else {
            e.url = om::to_u16(text);
        }
        m.entries.push_back(std::move(e));
    }
    SendTo(*c, m);
    return true;
}

bool Session::Forward(const StepArgs& step) {
    ClientWindow* c = Client(step.Arg(0));
    if (!c)
        return false;
    PendingForward m;
    SendTo(*c, m);
    return true;
}

bool Session::SendRaw(const StepArgs& step) {
    std::vector<std::uint8_t> bytes;
    const std::wstring hex = step.Arg(1);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    if (!step.Arg(0).empty() && bytes.size() >= 4) {
        ClientWindow* c = Client(step.Arg(0));
        if (!c)
            return false;
        const std::uint32_t src = WireFromHwnd(c->hwnd);
        std::memcpy(bytes.data(), &src, 4);
    }
    std::uint8_t dummy = 0;
    COPYDATASTRUCT cds{0, static_cast<DWORD>(bytes.size()), bytes.empty() ? &dummy : bytes.data()};
    Line("sent " +
         std::to_string(::SendMessageW(PixmendWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds))));
    return true;
}

bool Session::SendNullData(const StepArgs&) {
    COPYDATASTRUCT cds{0, 0, nullptr};
    Line("sent " +
         std::to_string(::SendMessageW(PixmendWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds))));
    return true;
}

bool Session::StormStep(const StepArgs& step) {
    ClientWindow* c = Client(step.Arg(0));
    if (!c)
        return false;
    Storm(*c, step.Num(1, 1000), step.Num(2, 1));
    return true;
}

bool Session::PumpStep(const StepArgs& step) {
    Pump(step.Num(0, 1000));
    return true;
}

bool Session::Answers(const StepArgs& step) {
    DWORD_PTR result = 0;
    const bool answered =
        ::SendMessageTimeoutW(PixmendWindow(), WM_NULL, 0, 0, SMTO_NORMAL, step.Num(0, 5000), &result) != 0;
    Line(std::string("answers ") + (answered ? "1" : "0"));
    return true;
}

bool Session::WaitEvent(const StepArgs& step) {
    tk::UniqueHandle event(::OpenEventW(SYNCHRONIZE, FALSE, step.Arg(0).c_str()));
    bool set = false;
    if (event)
        Pump(step.Num(1, 10000),
             [&] { return set = ::WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; });
    Line("event " + Utf8(step.Arg(0)) + (set ? " 1" : " 0"));
    return true;
}

bool Session::CountReplies(const StepArgs& step) {
    ClientWindow* c = Client(step.Arg(0));
    if (!c)
        return false;
    const bool results = step.key == L"results";
    const int want = static_cast<int>(step.Num(1, 1));
    Pump(step.Num(2, 10000), [&] { return (results ? c->results : c->exits) >= want; });
    Line((results ? "results " : "exits ") + c->name + " " + std::to_string(results ? c->results : c->exits));
    return true;
}

bool Session::ReadReport(const StepArgs& step) {
    auto* data = static_cast<std::uint8_t*>(reportBlock_.lock(INFINITE));
    if (!data)
        return false;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < 16384; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (!c)
            break;
        text.push_back(c);
    }
    if (step.key == L"take")
        data[0] = 0;
    reportBlock_.unlock();
    std::string flat = Utf8(text);
    for (char& ch : flat)
        if (ch == '\r' || ch == '\n')
            ch = ' ';
    Line(text.empty() ? "report-empty" : "report " + flat);
    return true;
}

bool Session::FillReport(const StepArgs& step) {
    auto* data = static_cast<wchar_t*>(reportBlock_.lock(INFINITE));
    if (!data)
        return false;
    const std::wstring text = step.Arg(0).substr(0, 8000);
    std::memcpy(data, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    reportBlock_.unlock();
    return true;
}

bool Session::ExitWait(const StepArgs& step) {
    if (!pixmend_)
        return false;
    bool ended = false;
    const DWORD waitTick = ::GetTickCount();
    Pump(step.Num(0, 15000),
         [&] { return ended = ::WaitForSingleObject(pixmend_.get(), 0) == WAIT_OBJECT_0; });
    if (!ended) {
        Line("still-running");
        return true;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pixmend_.get(), &code);
    Line("exited " + std::to_string(code) + " " + std::to_string(::GetTickCount() - startTick_) + " " +
         std::to_string(::GetTickCount() - windowTick_) + " " + std::to_string(::GetTickCount() - waitTick));
    return true;
}

bool Session::Step(const StepArgs& step) {
    using Handler = bool (Session::*)(const StepArgs&);
    static const std::map<std::wstring, Handler> kSteps = {
        {L"blocks", &Session::OpenBlocks},       {L"start", &Session::StartPixmend},
        {L"start-wait", &Session::StartAndWait}, {L"wait-window", &Session::WaitWindow},
        {L"window-info", &Session::WindowInfo},  {L"window", &Session::CreateClient},
        {L"destroy", &Session::DestroyClient},   {L"register", &Session::Registration},
        {L"unregister", &Session::Registration}, {L"request", &Session::Request},
        {L"forward", &Session::Forward},         {L"raw", &Session::SendRaw},
        {L"null-data", &Session::SendNullData},  {L"storm", &Session::StormStep},
        {L"pump", &Session::PumpStep},           {L"results", &Session::CountReplies},
        {L"exits", &Session::CountReplies},      {L"report", &Session::ReadReport},
        {L"take", &Session::ReadReport},         {L"fill-report", &Session::FillReport},
        {L"exit-wait", &Session::ExitWait},      {L"answers", &Session::Answers},
        {L"wait-event", &Session::WaitEvent},
    };
    auto found = kSteps.find(step.key);
    if (found == kSteps.end()) {
        std::fprintf(stderr, "unknown step %ls\n", step.key.c_str());
        return false;
    }
    return (this->*found->second)(step);
}

int Session::Run(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        std::wstring text = argv[i];
        const auto eq = text.find(L'=');
        StepArgs step;
        step.key = text.substr(0, eq);
        // A cookie folder or a report text may hold commas.
        if (eq != std::wstring::npos)
            step.args = step.key == L"fill-report" || step.key == L"blocks"
                            ? std::vector<std::wstring>{text.substr(eq + 1)}
                            : Split(text.substr(eq + 1), L',');
        if (!Step(step)) {
            std::fprintf(stderr, "step failed: %ls\n", argv[i]);
            return 1;
        }
    }
    return 0;
}

} // namespace

int RunPixmendCommand(int argc, wchar_t** argv) {
    if (argc < 1 || std::wstring(argv[0]) != L"pixmend")
        return -1;
    Session session;
    return session.Run(argc, argv);
}
