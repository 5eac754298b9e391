// The real Pixmend.exe with Tessary.dll, driven by the browser simulator, fetching from the
// loopback server: answers per window, the report, one fetch per URL, failures, unregistering,
// the unbound process, and the idle end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "repair/content_id.h"
#include "tests/components/tessary/fetch_test_support.h"
#include "tests/repair/sim_runner.h"
#include "tests/support/temp_folder.h"
#include "toolkit/handles.h"

using namespace fetchtest;

namespace {

struct Result {
    std::string url, path;
    unsigned width = 0, height = 0;
};

// "result NAME url=U path=P size=WxH" lines, per window name.
std::map<std::string, std::vector<Result>> Results(const SimRun& run) {
    std::map<std::string, std::vector<Result>> out;
    static const std::regex line(R"(result (\S+) url=(.*) path=(.*) size=(\d+)x(\d+))");
    for (const auto& l : run.With("result ")) {
        std::smatch m;
        if (!std::regex_match(l, m, line))
            continue;
        out[m[1]].push_back(
            {m[2], m[3], static_cast<unsigned>(std::stoul(m[4])), static_cast<unsigned>(std::stoul(m[5]))});
    }
    return out;
}

const Result* Find(const std::vector<Result>& results, const std::string& url) {
    const Result* found = nullptr;
    for (const auto& r : results) {
        if (r.url == url) {
            if (found)
                return nullptr; // answered twice
            found = &r;
        }
    }
    return found;
}

struct Node {
    unsigned total = 0, repaired = 0, unrepaired = 0;
    std::vector<std::pair<std::string, std::string>> images; // path, cid
};

// Every report the session printed, merged per tid: the latest counters, all images.
std::map<unsigned, Node> Reports(const SimRun& run) {
    std::map<unsigned, Node> nodes;
    static const std::regex node(
        R"re(<node tid="(\d+)" total="(\d+)" repaired="(\d+)" unrepaired="(\d+)"\s*(/>|>(.*?)</node>))re");
    static const std::regex img(R"re(<img path="([^"]*)" cid="([0-9A-F]*)"\s*/>)re");
    for (const auto& l : run.With("report ")) {
        for (std::sregex_iterator it(l.begin(), l.end(), node), end; it != end; ++it) {
            Node& n = nodes[std::stoul((*it)[1])];
            n.total = std::stoul((*it)[2]);
            n.repaired = std::stoul((*it)[3]);
            n.unrepaired = std::stoul((*it)[4]);
            std::string inner = (*it)[6];
            for (std::sregex_iterator i(inner.begin(), inner.end(), img); i != std::sregex_iterator(); ++i) {
                n.images.emplace_back((*i)[1], (*i)[2]);
            }
        }
    }
    return nodes;
}

std::string CidOf(const std::string& path) {
    std::u16string wide(path.begin(), path.end());
    std::uint8_t cid[20];
    std::uint32_t length = sizeof(cid);
    if (pixmend::compute_cid(wide, cid, &length) != 0)
        return "";
    std::string text;
    static const char kHex[] = "0123456789ABCDEF";
    for (auto b : cid) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::string Served(const std::string& name) {
    return ReadAll(Env(L"PD_SRV_ROOT_WIN") + L"\\" + std::wstring(name.begin(), name.end()));
}

std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// A file whose reading stalls until the test lets it go: the fetched image's file is replaced by a
// FIFO that this helper (a Unix program, run through wine) keeps open, so a reader opens it at once
// and then waits. Once the hold file is gone it feeds the image, waits until it was read, and
// removes the FIFO. Wine gives no handle for a Unix process, so it ends by itself: on release, or
// after 60 s.
constexpr char kStallHelper[] = R"(import fcntl, os, struct, sys, termios, time
fifo, image, hold, ready = sys.argv[1:5]
end = time.time() + 60
os.remove(fifo)
os.mkfifo(fifo)
fd = os.open(fifo, os.O_RDWR)
open(ready, "w").close()
while os.path.exists(hold) and time.time() < end:
    time.sleep(0.05)
os.write(fd, open(image, "rb").read())
while time.time() < end and struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"0000"))[0]:
    time.sleep(0.05)
os.close(fd)
os.remove(fifo)
)";

std::string UnixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    std::string text = unix ? unix : "";
    if (unix)
        ::HeapFree(::GetProcessHeap(), 0, unix);
    return text;
}

bool WaitForFile(const std::wstring& path, bool present, DWORD ms) {
    for (DWORD waited = 0; FileExists(path) != present; waited += 50) {
        if (waited >= ms)
            return false;
        ::Sleep(50);
    }
    return true;
}

class PixmendFetch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ServerUp()) << "run under tests/support/servers/with-servers.sh --fixtures";
    }
    // A session that failed half-way may leave its Pixmend running: stop it by its process id.
    void TearDown() override {
        if (HWND w = ::FindWindowW(L"KV_ImgRepair_RemoteMessage_Wnd", nullptr)) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (tk::UniqueHandle p{::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)}) {
                ::TerminateProcess(p.get(), 1);
                ::WaitForSingleObject(p.get(), 5000);
            }
        }
    }
};

// An image the windows ask for, and the served file it must arrive as.
struct Image {
    std::string url, file;
    unsigned width, height;
};

// Every window that asked for images has one answer per image, with its size and the served
// bytes; the same image is one file for every window. Returns the files by URL.
std::map<std::string, std::string> ExpectImagesAnswered(std::map<std::string, std::vector<Result>>& results,
                                                        const std::vector<Image>& images) {
    std::map<std::string, std::string> pathOf;
    for (const auto& [window, wanted] :
         std::map<std::string, std::vector<int>>{{"a", {0, 1, 2}}, {"b", {1, 2, 3}}, {"d", {0}}}) {
        // b asked for u2 twice while it was pending: its record waits once, so one answer.
        EXPECT_EQ(results[window].size(), wanted.size()) << window;
        for (int i : wanted) {
            const Image& image = images[static_cast<size_t>(i)];
            const Result* r = Find(results[window], image.url);
            EXPECT_NE(r, nullptr) << window << " " << image.url;
            if (!r)
                continue;
            EXPECT_EQ(r->width, image.width) << image.url;
            EXPECT_EQ(r->height, image.height) << image.url;
            EXPECT_EQ(ReadAll(W(r->path)), Served(image.file)) << r->path;
            if (pathOf.count(r->url)) {
                EXPECT_EQ(pathOf[r->url], r->path); // one item, one file, for every window
            }
            pathOf[r->url] = r->path;
        }
    }
    return pathOf;
}

// One fetch per URL, however many windows asked; the extra text went out as the Referer, the
// folder's cookie with every request.
void ExpectOneFetchEachWithRefererAndCookie(const std::vector<Image>& images, const std::string& base) {
    for (const auto& image : images) {
        std::string path = image.url.substr(base.size());
        EXPECT_EQ(LogLines({"\"GET\"", "\"" + path + "\""}).size(), 1u) << path;
    }
    auto first = LogLines({"\"/files/red_5x3.png?t=e2e\""});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("\"Referer\": \"http://page.example/story\""), std::string::npos);
    EXPECT_NE(first[0].find("\"Cookie\": \"sid=x42\""), std::string::npos);
    EXPECT_EQ(LogLines({"\"/files/dot.gif?t=e2e\"", "Referer"}).size(), 0u);
}

// Failures: empty path, 0 x 0.
void ExpectFailuresAnswered(const std::vector<Result>& results, const std::vector<std::string>& failures) {
    ASSERT_EQ(results.size(), failures.size());
    for (const auto& f : failures) {
        const Result* r = Find(results, f);
        ASSERT_NE(r, nullptr) << f;
        EXPECT_EQ(r->path, "") << f;
        EXPECT_EQ(r->width + r->height, 0u) << f;
    }
}

// The report: counters per tid, one "img" per fetched image with the file's identifier.
void ExpectReportCounts(const SimRun& run, const std::vector<Image>& images,
                        std::map<std::string, std::string>& pathOf) {
    auto nodes = Reports(run);
    const std::string &u1 = images[0].url, &u2 = images[1].url, &u3 = images[2].url, &u4 = images[3].url;
    struct Count {
        unsigned tid, total, repaired, unrepaired;
        std::vector<std::string> urls;
    } counts[] = {
        {11, 3, 3, 0, {u1, u2, u3}}, {22, 3, 3, 0, {u2, u3, u4}}, {33, 6, 0, 6, {}}, {44, 1, 1, 0, {u1}}};
    for (const auto& c : counts) {
        ASSERT_TRUE(nodes.count(c.tid)) << c.tid;
        const Node& n = nodes[c.tid];
        EXPECT_EQ(n.total, c.total) << c.tid;
        EXPECT_EQ(n.repaired, c.repaired) << c.tid;
        EXPECT_EQ(n.unrepaired, c.unrepaired) << c.tid;
        std::multiset<std::string> want, got;
        for (const auto& u : c.urls)
            want.insert(pathOf[u]);
        for (const auto& [path, cid] : n.images) {
            got.insert(path);
            EXPECT_EQ(cid, CidOf(path)) << path;
        }
        EXPECT_EQ(got, want) << c.tid;
    }
    EXPECT_FALSE(nodes.count(55)); // e asked for nothing that ended while it waited
}

// Idle end: HelperExit to every window with a record (f never asked: none), then the exit.
void ExpectIdleEnd(const SimRun& run) {
    for (const char* w : {"a", "b", "c", "d"})
        EXPECT_TRUE(run.Has(std::string("exits ") + w + " 1")) << w;
    EXPECT_TRUE(run.With("helper-exit f").empty());
    EXPECT_TRUE(run.With("helper-exit e").empty());
    EXPECT_FALSE(run.With("exited 0 ").empty());
    EXPECT_FALSE(run.Has("killed"));
}

// Six windows: a and b ask for images (some shared), c for addresses that fail, d later for one
// already fetched, e for a slow one and then goes away, f for nothing.
std::vector<std::wstring> SessionSteps(const std::wstring& cookies, const std::vector<Image>& images,
                                       const std::vector<std::string>& failures, const std::string& slow) {
    const std::wstring u1 = W(images[0].url), u2 = W(images[1].url), u3 = W(images[2].url),
                       u4 = W(images[3].url);
    std::wstring failList;
    for (const auto& f : failures)
        failList += L"," + W(f);
    return {
        L"blocks=" + cookies,
        L"start",
        L"wait-window=15000",
        L"window=a",
        L"window=b",
        L"window=c",
        L"window=d",
        L"window=e",
        L"window=f",
        L"register=a",
        L"register=b",
        L"register=c",
        L"register=d",
        L"register=e",
        L"register=f",
        L"request=a,11,http://page.example/story|" + u1 + L"," + u2 + L"," + u3,
        L"request=b,22," + u2 + L"," + u3 + L"," + u4 + L"," + u2,
        L"request=c,33" + failList,
        L"request=e,55," + W(slow),
        L"results=a,3,30000",
        L"results=b,3,30000",
        L"results=c,6,30000",
        // Already fetched: answered without a new fetch.
        L"request=d,44," + u1,
        L"results=d,1,5000",
        // e goes away while its image still arrives: the fetch is abandoned.
        L"unregister=e",
        L"pump=1500",
        L"take",
        L"pump=1500",
        L"take",
        L"exits=a,1,20000",
        L"exits=b,1,5000",
        L"exits=c,1,5000",
        L"exits=d,1,5000",
        L"exit-wait=15000",
    };
}

TEST_F(PixmendFetch, WindowsGetTheirImagesAndTheReportCountsThem) {
    const std::string base = Narrow(HttpBase());
    Listener ftp;
    // Cookies for the server, in the folder the browser names in KVIRCookiePath.
    const std::wstring cookies = pdtest::MakeTempFolder(L"pixmend-cookies");
    std::ofstream((cookies + L"cookies.txt").c_str(), std::ios::binary)
        << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tx42\n";

    const std::vector<Image> images = {{base + "/files/red_5x3.png?t=e2e", "red_5x3.png", 5, 3},
                                       {base + "/files/wide_40x2.png?t=e2e", "wide_40x2.png", 40, 2},
                                       {base + "/files/green_7x4.bmp?t=e2e", "green_7x4.bmp", 7, 4},
                                       {base + "/files/dot.gif?t=e2e", "dot.gif", 1, 1}};
    const std::vector<std::string> failures = {
        base + "/status/404?t=e2e",
        base + "/files/note.txt?t=e2e",
        base + "/files/big.png?cut=3000&t=e2e",
        "file:///C:/windows/win.ini",
        "\\\\127.0.0.1\\share\\x.png",
        "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/x.png",
    };
    const std::string slow = base + "/files/big.png?rate=15000&t=e2e-unreg";

    // The folder as a browser names it, without the trailing backslash.
    auto run = RunPixmendSession(SessionSteps(cookies.substr(0, cookies.size() - 1), images, failures, slow),
                                 180000);
    pdtest::RemoveTree(cookies);
    SCOPED_TRACE(run.All());
    auto results = Results(run);

    std::map<std::string, std::string> pathOf = ExpectImagesAnswered(results, images);
    ExpectOneFetchEachWithRefererAndCookie(images, base);
    ExpectFailuresAnswered(results["c"], failures);
    // The addresses that are no web addresses reach nothing.
    EXPECT_FALSE(ftp.Contacted());
    EXPECT_TRUE(results["e"].empty());
    EXPECT_TRUE(WaitForLog({"aborted", "t=e2e-unreg"}, std::chrono::seconds(10)));
    ExpectReportCounts(run, images, pathOf);
    ExpectIdleEnd(run);
}

TEST_F(PixmendFetch, WithoutTheComponentEverythingIsAnsweredAsFailed) {
    // Pixmend alone in a folder of its own: no Tessary.dll beside it.
    wchar_t exe[MAX_PATH];
    std::wstring self(exe, ::GetModuleFileNameW(nullptr, exe, MAX_PATH));
    std::wstring bin = self.substr(0, self.rfind(L'\\') + 1);
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring alone = std::wstring(temp) + L"pixmend-alone-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(alone.c_str(), nullptr);
    ASSERT_TRUE(::CopyFileW((bin + L"Pixmend.exe").c_str(), (alone + L"\\Pixmend.exe").c_str(), FALSE));

    const std::string url = Narrow(HttpBase()) + "/files/red_5x3.png?t=unbound";
    auto run = RunPixmendSession({L"blocks", L"start=" + alone + L"\\Pixmend.exe", L"wait-window=15000",
                                  L"window=a", L"register=a", L"request=a,9," + W(url), L"results=a,1,10000",
                                  L"exit-wait=15000"});
    SCOPED_TRACE(run.All());
    EXPECT_TRUE(run.Has("result a url=" + url + " path= size=0x0"));
    EXPECT_TRUE(LogLines({"t=unbound"}).empty());
    // No item, so no record: nothing to report and no HelperExit; the idle check ends it.
    EXPECT_TRUE(Reports(run).empty());
    EXPECT_TRUE(run.With("helper-exit").empty());
    EXPECT_FALSE(run.With("exited 0 ").empty());
    EXPECT_FALSE(run.Has("killed"));
    ::DeleteFileW((alone + L"\\Pixmend.exe").c_str());
    ::RemoveDirectoryW(alone.c_str());
}

// A fetch stuck on a server that accepts and never answers holds nothing up: Pixmend ends when
// its last client unregisters, and when it falls idle because the window that waited went away
// while another stays registered.
TEST_F(PixmendFetch, EndsInTimeWhileAFetchStalls) {
    struct Case {
        const char* name;
        std::vector<std::wstring> windows; // registered; the first asks and unregisters
        long limitMs;                      // generous: a teardown that waits on the socket takes far longer
    } cases[] = {{"last client unregisters", {L"a"}, 10000},
                 {"falls idle", {L"a", L"b"}, 30000}}; // two quiet five-second checks first
    const std::wstring hang = L"http://127.0.0.1:" + Env(L"PD_HANG_PORT") + L"/files/stuck.png?t=";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LogLines({"\"hang\""}).size();
        std::vector<std::wstring> steps = {L"blocks", L"start", L"wait-window=15000"};
        for (const auto& w : c.windows)
            steps.push_back(L"window=" + w);
        for (const auto& w : c.windows)
            steps.push_back(L"register=" + w);
        steps.insert(steps.end(), {L"request=a,7," + hang + W(c.name).substr(0, 4), L"pump=2000",
                                   L"unregister=a", L"exit-wait=60000"});
        auto run = RunPixmendSession(steps);
        SCOPED_TRACE(run.All());
        EXPECT_GT(LogLines({"\"hang\""}).size(), before) << "the fetch never reached the silent server";
        const auto exited = run.With("exited ");
        ASSERT_EQ(exited.size(), 1u) << "Pixmend did not end";
        int code = -1;
        long sinceStart = -1, sinceWindow = -1, waited = -1;
        std::istringstream(exited[0].substr(7)) >> code >> sinceStart >> sinceWindow >> waited;
        std::printf("%s: ended %ld ms after the last unregister\n", c.name, waited);
        EXPECT_EQ(code, 0);
        EXPECT_GE(waited, 0);
        EXPECT_LT(waited, c.limitMs);
        EXPECT_FALSE(run.Has("killed"));
    }
}

// The image's file is read beside the window: while the read of a fetched file stalls (b asks for
// an image a already has, whose file now delivers nothing), the window still answers, and b's
// answer comes with the size once the file delivers.
TEST_F(PixmendFetch, AStalledImageFileLeavesTheWindowAnswering) {
    const std::string url = Narrow(HttpBase()) + "/files/red_5x3.png?t=stall";
    const std::wstring scratch = pdtest::MakeTempFolder(L"pixmend-stall");
    const std::wstring script = scratch + L"stall.py", hold = scratch + L"hold", ready = scratch + L"ready";
    std::ofstream(script.c_str(), std::ios::binary) << kStallHelper;
    std::ofstream(hold.c_str()) << "hold";
    const std::wstring eventName = L"pixmend-stall-" + std::to_wstring(::GetCurrentProcessId());
    tk::UniqueHandle swapped(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(swapped);

    std::wstring stalled; // a's file, once it is the FIFO
    auto onLine = [&](const std::string& line) {
        static const std::regex first(R"(result a url=.* path=(.+) size=\d+x\d+)");
        std::smatch m;
        if (stalled.empty() && std::regex_match(line, m, first)) {
            const std::wstring file = W(m[1]);
            std::wstring cmd = L"/usr/bin/python3";
            for (const std::wstring& arg :
                 {script, file, Env(L"PD_SRV_ROOT_WIN") + L"\\red_5x3.png", hold, ready})
                cmd += L" \"" + W(UnixPath(arg)) + L"\"";
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{}; // wine fills in no process handle for a Unix program
            if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                 &pi) &&
                WaitForFile(ready, true, 20000)) {
                stalled = file;
                ::SetEvent(swapped.get());
            }
        } else if (line.rfind("answers ", 0) == 0) {
            ::DeleteFileW(hold.c_str()); // the helper feeds the image
        }
    };
    // The report block stays full, so no report pass reads the FIFO for its identifier.
    auto run = RunPixmendSession(
        {L"blocks", L"start", L"wait-window=15000", L"fill-report=pending", L"window=a", L"window=b",
         L"register=a", L"register=b", L"request=a,1," + W(url), L"results=a,1,30000",
         L"wait-event=" + eventName + L",30000", L"request=b,2," + W(url), L"pump=2000", L"answers=5000",
         L"results=b,1,30000", L"unregister=a", L"unregister=b", L"exit-wait=15000"},
        120000, onLine);
    ::DeleteFileW(hold.c_str());
    SCOPED_TRACE(run.All());
    ASSERT_FALSE(stalled.empty()) << "the helper did not put the FIFO in place";
    EXPECT_TRUE(WaitForFile(stalled, false, 65000)) << "the helper did not end";
    pdtest::RemoveTree(scratch);

    EXPECT_TRUE(run.Has("event " + Narrow(eventName) + " 1"));
    EXPECT_TRUE(run.Has("answers 1")) << "the window waited for the file";
    EXPECT_TRUE(run.Has("result b url=" + url + " path=" + Narrow(stalled) + " size=5x3"));
    EXPECT_EQ(LogLines({"\"GET\"", "t=stall"}).size(), 1u);
    EXPECT_FALSE(run.With("exited 0 ").empty());
    EXPECT_FALSE(run.Has("killed"));
}

} // namespace
