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
//   results=NAME,N,MS       pump until NAME has N RepairResults: "results NAME COUNT"
//   exits=NAME,N,MS         pump until NAME has N HelperExits: "exits NAME COUNT"
//   report / take           print the report text at offset 0 ("report TEXT" or "report-empty");
//                           take then clears the first byte like the browser
//   fill-report=TEXT        write TEXT at offset 0 (a report the browser has not taken)
//   exit-wait=MS            wait for Pixmend to end: "exited CODE MS-SINCE-START MS-SINCE-WINDOW"
//                           or "still-running"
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

class Session {
  public:
    ~Session();
    int Run(int argc, wchar_t** argv);

  private:
    bool Step(const std::wstring& key, const std::vector<std::wstring>& args);
    ClientWindow* Client(const std::wstring& name);
    HWND PixmendWindow() const { return ::FindWindowW(kPixmendClass, nullptr); }
    void Pump(DWORD ms, const std::function<bool()>& done = {});
    LRESULT SendTo(ClientWindow& from, IpcMessage& message);
    void Storm(ClientWindow& from, unsigned count, unsigned seed);

    static LRESULT CALLBACK ClientProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void OnCopyData(ClientWindow& client, const COPYDATASTRUCT& cds);

    std::map<std::wstring, std::unique_ptr<ClientWindow>> m_clients;
    share_memory m_cookieBlock, m_reportBlock;
    HANDLE m_pixmend = nullptr;
    DWORD m_startTick = 0;
    DWORD m_windowTick = 0;
    bool m_quietResults = false; // during a storm, replies are counted, not printed
};

std::wstring ExeFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

HANDLE StartProcess(const std::wstring& exe) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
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

Session::~Session() {
    for (auto& [name, c] : m_clients)
        if (c->hwnd)
            ::DestroyWindow(c->hwnd);
    if (m_pixmend) {
        if (::WaitForSingleObject(m_pixmend, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(m_pixmend, 1);
            ::WaitForSingleObject(m_pixmend, 5000);
            Line("killed");
        }
        ::CloseHandle(m_pixmend);
    }
}

ClientWindow* Session::Client(const std::wstring& name) {
    auto it = m_clients.find(name);
    if (it == m_clients.end()) {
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
        if (!m_quietResults)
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

void Session::Storm(ClientWindow& from, unsigned count, unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    HWND target = PixmendWindow();
    unsigned restarts = 0;
    bool crashed = false;

    // Without pending work Pixmend ends itself (quiet checks, or its last client unregistered by
    // a mutated payload): a clean exit is started again with the registrations repeated; any
    // other end is a crash and stops the storm.
    auto restart = [&]() -> bool {
        DWORD code = 259;
        if (!m_pixmend || ::WaitForSingleObject(m_pixmend, 5000) != WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(m_pixmend, &code) || code != 0) {
            Line("storm-crash " + std::to_string(code));
            crashed = true;
            return false;
        }
        ::CloseHandle(m_pixmend);
        m_pixmend = StartProcess(ExeFolder() + L"Pixmend.exe");
        target = nullptr;
        Pump(15000, [&] { return (target = PixmendWindow()) != nullptr; });
        if (!m_pixmend || !target) {
            Line("storm-restart-failed");
            crashed = true;
            return false;
        }
        ++restarts;
        for (auto& [name, c] : m_clients)
            if (c->registered) {
                ClientRegistration again;
                SendTo(*c, again);
            }
        return true;
    };
    auto deliver = [&](const std::uint8_t* data, std::size_t size, ULONG_PTR tag) -> bool {
        std::uint8_t dummy = 0;
        COPYDATASTRUCT cds{};
        cds.dwData = tag;
        cds.cbData = static_cast<DWORD>(size);
        cds.lpData = size ? const_cast<std::uint8_t*>(data) : &dummy;
        for (int attempt = 0; attempt < 2; ++attempt) {
            DWORD_PTR result = 0;
            if (::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL,
                                      5000, &result))
                return true;
            if (!restart())
                return false;
        }
        return false;
    };

    // Valid messages to mutate from.
    std::vector<std::vector<std::uint8_t>> bases;
    {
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
    }
    const std::uint32_t types[] = {17, 18, 19, 21, 8192, 0, 0xFFFFFFFFu};
    const std::uint32_t edgy[] = {0, 1, 2, 3, 7, 8, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu};

    // A request from a window of its own, answered only once every payload before it was
    // handled: it keeps Pixmend's queue short and proves it still answers.
    ClientWindow sync;
    sync.name = "storm-sync";
    sync.hwnd = ::CreateWindowExW(0, kSimWindowClass, L"storm-sync", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), &sync);
    ::SetPropW(sync.hwnd, L"BrowserSimSession", this);
    m_quietResults = true;

    unsigned sent = 0;
    for (unsigned i = 0; i < count && !crashed; ++i) {
        std::vector<std::uint8_t> p;
        if (pick(2) == 0) {
            p.resize(pick(96));
            for (auto& b : p)
                b = static_cast<std::uint8_t>(rng());
            if (p.size() >= 12) {
                const std::uint32_t t = types[pick(std::size(types))];
                std::memcpy(p.data() + 8, &t, 4);
            }
        } else {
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
        }
        // Replies must come back here, never to some other window of the desktop.
        if (p.size() >= 4) {
            const std::uint32_t src = WireFromHwnd(from.hwnd);
            std::memcpy(p.data(), &src, 4);
        }
        if (deliver(p.data(), p.size(), i))
            ++sent;
        if (i % 500 == 499 && !crashed) {
            RepairRequest probe;
            probe.source = WireFromHwnd(sync.hwnd);
            probe.entries = {{u"", u"http://127.0.0.1:1/sync.png"}};
            auto bytes = probe.Serialize();
            const int before = sync.results;
            if (deliver(bytes->data(), bytes->size(), 0))
                Pump(30000, [&] {
                    return sync.results > before ||
                           (m_pixmend && ::WaitForSingleObject(m_pixmend, 0) == WAIT_OBJECT_0);
                });
        }
    }
    m_quietResults = false;
    ::DestroyWindow(sync.hwnd);
    Line("storm-sent " + std::to_string(sent));
    Line("storm-restarts " + std::to_string(restarts));
}

bool Session::Step(const std::wstring& key, const std::vector<std::wstring>& args) {
    auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::wstring(); };
    auto num = [&](std::size_t i, unsigned long dflt) {
        return i < args.size() && !args[i].empty() ? std::wcstoul(args[i].c_str(), nullptr, 10) : dflt;
    };

    if (key == L"blocks") {
        if (!m_cookieBlock.open("KVIRCookiePath", 520) || !m_reportBlock.open("KVIREmbedDetect", 16384))
            return false;
        std::wstring folder = args.empty() ? L"" : arg(0);
        if (auto* data = static_cast<wchar_t*>(m_cookieBlock.lock(INFINITE))) {
            folder = folder.substr(0, 259);
            std::memcpy(data, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
            m_cookieBlock.unlock();
        }
        return true;
    }
    if (key == L"start") {
        std::wstring exe = args.empty() ? ExeFolder() + L"Pixmend.exe" : arg(0);
        m_pixmend = StartProcess(exe);
        m_startTick = ::GetTickCount();
        if (!m_pixmend)
            return false;
        Line("started " + std::to_string(::GetProcessId(m_pixmend)));
        return true;
    }
    if (key == L"start-wait") {
        HANDLE second = StartProcess(ExeFolder() + L"Pixmend.exe");
        if (!second)
            return false;
        DWORD code = 259;
        if (::WaitForSingleObject(second, num(0, 10000)) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(second, &code);
        else
            ::TerminateProcess(second, 1);
        ::CloseHandle(second);
        Line("instance-exited " + std::to_string(code));
        return true;
    }
    if (key == L"wait-window") {
        bool found = false;
        Pump(num(0, 10000), [&] { return found = PixmendWindow() != nullptr; });
        m_windowTick = ::GetTickCount();
        Line(std::string("window-found ") + (found ? "1" : "0"));
        return true;
    }
    if (key == L"window-info") {
        HWND w = PixmendWindow();
        const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE), ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
        Line(std::string("window-visible ") + (::IsWindowVisible(w) ? "1" : "0") + " toolwindow " +
             ((ex & WS_EX_TOOLWINDOW) ? "1" : "0") + " popup " + ((style & WS_POPUP) ? "1" : "0"));
        return true;
    }
    if (key == L"window") {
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
        client->name = Utf8(arg(0));
        client->hwnd = ::CreateWindowExW(0, kSimWindowClass, arg(0).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                         100, nullptr, nullptr, ::GetModuleHandleW(nullptr), client.get());
        if (!client->hwnd)
            return false;
        ::SetPropW(client->hwnd, L"BrowserSimSession", this);
        m_clients[arg(0)] = std::move(client);
        return true;
    }
    if (key == L"destroy") {
        ClientWindow* c = Client(arg(0));
        if (!c)
            return false;
        ::DestroyWindow(c->hwnd);
        c->hwnd = nullptr;
        return true;
    }
    if (key == L"register" || key == L"unregister") {
        ClientWindow* c = Client(arg(0));
        if (!c)
            return false;
        ClientRegistration m;
        m.flag = key == L"register" ? 1 : 0;
        c->registered = m.flag != 0;
        SendTo(*c, m);
        return true;
    }
    if (key == L"request") {
        ClientWindow* c = Client(arg(0));
        if (!c)
            return false;
        RepairRequest m;
        m.tid = static_cast<std::uint32_t>(num(1, 0));
        for (std::size_t i = 2; i < args.size(); ++i) {
            auto bar = args[i].find(L'|');
            RequestEntry e;
            if (bar != std::wstring::npos) {
                e.extraText = om::to_u16(args[i].substr(0, bar));
                e.url = om::to_u16(args[i].substr(bar + 1));
            } else {
                e.url = om::to_u16(args[i]);
            }
            m.entries.push_back(std::move(e));
        }
        SendTo(*c, m);
        return true;
    }
    if (key == L"forward") {
        ClientWindow* c = Client(arg(0));
        if (!c)
            return false;
        PendingForward m;
        SendTo(*c, m);
        return true;
    }
    if (key == L"raw") {
        std::vector<std::uint8_t> bytes;
        const std::wstring hex = arg(1);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        if (!arg(0).empty() && bytes.size() >= 4) {
            ClientWindow* c = Client(arg(0));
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
    if (key == L"null-data") {
        COPYDATASTRUCT cds{0, 0, nullptr};
        Line("sent " +
             std::to_string(::SendMessageW(PixmendWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds))));
        return true;
    }
    if (key == L"storm") {
        ClientWindow* c = Client(arg(0));
        if (!c)
            return false;
        Storm(*c, num(1, 1000), num(2, 1));
        return true;
    }
    if (key == L"pump") {
        Pump(num(0, 1000));
        return true;
    }
    if (key == L"results" || key == L"exits") {
        ClientWindow* c = Client(arg(0));
        if (!c)
            return false;
        const bool results = key == L"results";
        const int want = static_cast<int>(num(1, 1));
        Pump(num(2, 10000), [&] { return (results ? c->results : c->exits) >= want; });
        Line((results ? "results " : "exits ") + c->name + " " +
             std::to_string(results ? c->results : c->exits));
        return true;
    }
    if (key == L"report" || key == L"take") {
        auto* data = static_cast<std::uint8_t*>(m_reportBlock.lock(INFINITE));
        if (!data)
            return false;
        std::u16string text;
        for (std::size_t i = 0; i + 1 < 16384; i += 2) {
            const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (!c)
                break;
            text.push_back(c);
        }
        if (key == L"take")
            data[0] = 0;
        m_reportBlock.unlock();
        std::string flat = Utf8(text);
        for (char& ch : flat)
            if (ch == '\r' || ch == '\n')
                ch = ' ';
        Line(text.empty() ? "report-empty" : "report " + flat);
        return true;
    }
    if (key == L"fill-report") {
        auto* data = static_cast<wchar_t*>(m_reportBlock.lock(INFINITE));
        if (!data)
            return false;
        const std::wstring text = arg(0).substr(0, 8000);
        std::memcpy(data, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        m_reportBlock.unlock();
        return true;
    }
    if (key == L"exit-wait") {
        if (!m_pixmend)
            return false;
        bool ended = false;
        Pump(num(0, 15000), [&] { return ended = ::WaitForSingleObject(m_pixmend, 0) == WAIT_OBJECT_0; });
        if (!ended) {
            Line("still-running");
            return true;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(m_pixmend, &code);
        Line("exited " + std::to_string(code) + " " + std::to_string(::GetTickCount() - m_startTick) + " " +
             std::to_string(::GetTickCount() - m_windowTick));
        return true;
    }
    std::fprintf(stderr, "unknown step %ls\n", key.c_str());
    return false;
}

int Session::Run(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        std::wstring step = argv[i];
        const auto eq = step.find(L'=');
        const std::wstring key = step.substr(0, eq);
        std::vector<std::wstring> args;
        if (eq != std::wstring::npos)
            args = key == L"fill-report" || key == L"blocks" ? std::vector<std::wstring>{step.substr(eq + 1)}
                                                             : Split(step.substr(eq + 1), L',');
        if (!Step(key, args)) {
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
