// Tessary.dll loaded by path, as Pixmend loads it, fetching from the loopback server.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <mutex>

#include "components/tessary/include/fetch_interfaces.h"
#include "tests/components/tessary/fetch_test_support.h"
#include "toolkit/com.h"
#include "toolkit/handles.h"

using namespace fetchtest;
using tk::Bstr;
using tk::ComPtr;

namespace {

// Records every event; waits for final states.
class Sink final : public IFetchEvents {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IFetchEvents) {
            *out = static_cast<IFetchEvents*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // lives on the fixture
    HRESULT STDMETHODCALLTYPE OnItemEvent(LONG value, IFetchItem* item) override {
        ULONGLONG id = 0;
        item->GetId(&id);
        LONG state = -1;
        ComPtr<IFetchItemState> st;
        if (SUCCEEDED(item->QueryInterface(IID_IFetchItemState, st.put_void())))
            st->GetState(&state);
        std::lock_guard hold(lock_);
        events_[id].push_back(value);
        order_.emplace_back(id, value);
        if (state != value)
            mismatch_ = true;
        changed_.notify_all();
        return S_OK;
    }

    std::vector<LONG> Events(ULONGLONG id) {
        std::lock_guard hold(lock_);
        return events_[id];
    }
    // The first event of the item that satisfies pred, waiting up to limit; -1 when none came.
    template <class Pred>
    LONG WaitFor(ULONGLONG id, Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock hold(lock_);
        LONG seen = -1;
        changed_.wait_for(hold, limit, [&] {
            for (LONG s : events_[id]) {
                if (pred(s)) {
                    seen = s;
                    return true;
                }
            }
            return false;
        });
        return seen;
    }
    LONG WaitFinal(ULONGLONG id) {
        return WaitFor(id, [](LONG s) { return s == 11 || s == 12; });
    }
    // Items in the order in which they reached the given state.
    std::vector<ULONGLONG> Reached(LONG state) {
        std::lock_guard hold(lock_);
        std::vector<ULONGLONG> ids;
        for (auto [id, s] : order_) {
            if (s == state)
                ids.push_back(id);
        }
        return ids;
    }
    bool mismatch() {
        std::lock_guard hold(lock_);
        return mismatch_;
    }
    ULONG refs() const { return refs_; }

  private:
    std::atomic<ULONG> refs_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<ULONGLONG, std::vector<LONG>> events_;
    std::vector<std::pair<ULONGLONG, LONG>> order_;
    bool mismatch_ = false;
};

HMODULE LoadComponent() {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    path = path.substr(0, path.rfind(L'\\') + 1) + L"Tessary.dll";
    return ::LoadLibraryW(path.c_str());
}

std::wstring DefaultCacheFolder() {
    wchar_t base[MAX_PATH];
    ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base);
    return std::wstring(base) + L"\\Tessary\\Cache\\";
}

// The cache of the managers this test makes: the folder with-servers.sh names in
// TESSARY_CACHE_DIR, so the test leaves nothing in the profile.
std::wstring CacheFolder() {
    const std::wstring own = Env(L"TESSARY_CACHE_DIR");
    if (own.empty())
        return DefaultCacheFolder();
    return own.back() == L'\\' ? own : own + L'\\';
}

std::wstring Hex(ULONGLONG id) {
    wchar_t text[17];
    swprintf(text, 17, L"%016llX", id);
    return text;
}

// A manager's folder in the cache is named by the random half of its items' identifiers.
std::wstring FolderOf(ULONGLONG id) {
    return CacheFolder() + Hex(id).substr(0, 8) + L"\\";
}

// Files of the cache whose name starts with the item's identifier.
std::vector<std::wstring> CacheFilesOf(ULONGLONG id) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((FolderOf(id) + Hex(id) + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(found.cFileName);
    while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return names;
}

struct Manager {
    ComPtr<IFetchEntry> entry;
    ComPtr<IFetchManager> manager;
    DWORD cookie = 0;
    ComPtr<IConnectionPoint> point;
};

class TessaryDll : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module_ = LoadComponent(); }

    void SetUp() override {
        ASSERT_TRUE(ServerUp()) << "run under tests/support/servers/with-servers.sh --fixtures";
        ASSERT_NE(module_, nullptr);
        main_ = Make(true);
        ASSERT_TRUE(main_.manager);
    }
    void TearDown() override { Drop(main_); }

    Manager Make(bool start) {
        Manager m;
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(::GetProcAddress(module_, "DllGetClassObject")));
        ComPtr<IClassFactory> factory;
        if (!get || FAILED(get(tessary::kClsidFetchEntry, IID_IClassFactory, factory.put_void())))
            return m;
        factory->CreateInstance(nullptr, IID_IFetchEntry, m.entry.put_void());
        if (!m.entry || FAILED(m.entry->GetManager(m.manager.put())))
            return m;
        if (start)
            m.manager->Start();
        ComPtr<IConnectionPointContainer> container;
        m.manager.As(IID_IConnectionPointContainer, container.put_void());
        container->FindConnectionPoint(IID_IFetchEvents, m.point.put());
        m.point->Advise(static_cast<IFetchEvents*>(&sink_), &m.cookie);
        return m;
    }
    void Drop(Manager& m) {
        if (m.point)
            m.point->Unadvise(m.cookie);
        if (m.manager)
            m.manager->Stop(0);
        m = Manager();
    }

    // In the order Pixmend uses.
    ComPtr<IFetchItem> Submit(Manager& m, const std::wstring& url, const wchar_t* page = nullptr,
                              const std::wstring& cookies = L"\\", LONG mode = 1) {
        ComPtr<IFetchItem> item;
        EXPECT_EQ(m.manager->CreateItem(item.put()), S_OK);
        item->SetUrl(Bstr(url).get());
        item->SetCookieFolder(Bstr(cookies).get());
        item->SetMode(mode);
        EXPECT_EQ(item->Submit(m.manager.get()), S_OK);
        if (page) {
            item->SetExtraText(Bstr(page).get());
        } else {
            item->SetNoExtraText(1);
        }
        return item;
    }
    ComPtr<IFetchItem> Submit(const std::wstring& url, const wchar_t* page = nullptr,
                              const std::wstring& cookies = L"\\", LONG mode = 1) {
        return Submit(main_, url, page, cookies, mode);
    }
    static ULONGLONG Id(IFetchItem* item) {
        ULONGLONG id = 0;
        item->GetId(&id);
        return id;
    }
    static LONG State(IFetchItem* item) {
        ComPtr<IFetchItemState> st;
        LONG state = -1;
        if (SUCCEEDED(item->QueryInterface(IID_IFetchItemState, st.put_void())))
            st->GetState(&state);
        return state;
    }
    static std::wstring PathOf(IFetchItem* item) {
        Bstr folder, name;
        item->GetSaveFolder(folder.put());
        item->GetFileName(name.put());
        return name.empty() ? std::wstring() : folder.str() + name.str();
    }
    ComPtr<IFetchItem> Find(Manager& m, const std::wstring& url) {
        ComPtr<IFetchItem> item;
        m.manager->FindItem(Bstr(url).get(), item.put());
        return item;
    }
    std::string Served(const char* name) {
        return ReadAll(Env(L"PD_SRV_ROOT_WIN") + L"\\" + std::wstring(name, name + strlen(name)));
    }

    static HMODULE module_;
    Sink sink_;
    Manager main_;
};

HMODULE TessaryDll::module_ = nullptr;

TEST_F(TessaryDll, CacheIsInLocalApplicationDataUnlessAFolderIsGiven) {
    const std::wstring given = Env(L"TESSARY_CACHE_DIR");
    ASSERT_FALSE(given.empty()) << "run under tests/support/servers/with-servers.sh";
    ::SetEnvironmentVariableW(L"TESSARY_CACHE_DIR", nullptr);
    Manager plain = Make(true);
    ::SetEnvironmentVariableW(L"TESSARY_CACHE_DIR", given.c_str());
    ASSERT_TRUE(plain.manager);
    auto item = Submit(plain, HttpBase() + L"/files/dot.gif?t=default-cache");
    const ULONGLONG id = Id(item.get());
    EXPECT_EQ(sink_.WaitFinal(id), 11);
    const std::wstring folder = DefaultCacheFolder() + Hex(id).substr(0, 8) + L"\\";
    const std::wstring path = PathOf(item.get());
    EXPECT_EQ(_wcsicmp(path.c_str(), (folder + Hex(id) + L".gif").c_str()), 0) << Narrow(path);
    item.reset();
    Drop(plain);
    ::DeleteFileW(path.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

TEST_F(TessaryDll, FetchesAnImageIntoItsOwnCache) {
    std::wstring url = HttpBase() + L"/files/red_5x3.png?t=plain";
    auto item = Submit(url);
    ULONGLONG id = Id(item.get());
    ASSERT_EQ(sink_.WaitFinal(id), 11);
    EXPECT_EQ(sink_.Events(id), (std::vector<LONG>{1, 2, 3, 11}));
    EXPECT_FALSE(sink_.mismatch()); // the event's value is the state the item reports

    Bstr folder, name, got;
    item->GetSaveFolder(folder.put());
    item->GetFileName(name.put());
    item->GetUrl(got.put());
    EXPECT_EQ(got.str(), url);
    EXPECT_EQ(_wcsicmp(folder.c_str(), FolderOf(id).c_str()), 0) << Narrow(folder.str());
    EXPECT_EQ(name.str(), Hex(id) + L".png"); // the component's own name, nothing from the URL
    EXPECT_EQ(ReadAll(PathOf(item.get())), Served("red_5x3.png"));
    EXPECT_EQ(CacheFilesOf(id).size(), 1u); // no partial file left beside it

    // Found again by its exact URL only, also after it finished.
    auto again = Find(main_, url);
    ASSERT_TRUE(again);
    EXPECT_EQ(Id(again.get()), id);
    EXPECT_FALSE(Find(main_, HttpBase() + L"/files/RED_5x3.png?t=plain"));
    EXPECT_FALSE(Find(main_, url + L"#x"));
}

TEST_F(TessaryDll, ChecksStatusTypeSignatureLengthAndCertificate) {
    struct Case {
        std::wstring url;
        LONG mode;
        LONG state;
        const char* served; // file whose bytes must arrive, for finished items
        const wchar_t* ext;
    } cases[] = {
        {HttpBase() + L"/files/dot.gif?type=application/octet-stream", 1, 11, "dot.gif", L".gif"},
        {HttpBase() + L"/files/green_7x4.bmp", 1, 11, "green_7x4.bmp", L".bmp"},
        {HttpBase() + L"/files/broken.png", 1, 11, "broken.png",
         L".png"}, // looks like one: decoding is not our job
        {HttpBase() + L"/files/big.png?nolength=1", 1, 11, "big.png", L".png"},
        {HttpBase() + L"/files/note.txt?t=any", 0, 11, "note.txt", L".bin"},
        {HttpBase() + L"/files/note.txt", 1, 12, nullptr, nullptr},
        {HttpBase() + L"/files/note.txt?type=image/png", 1, 12, nullptr, nullptr},
        {HttpBase() + L"/files/red_5x3.png?type=text/html", 1, 12, nullptr, nullptr},
        {HttpBase() + L"/files/page.html", 1, 12, nullptr, nullptr},
        {HttpBase() + L"/status/404", 1, 12, nullptr, nullptr},
        {HttpBase() + L"/status/404?t=any", 0, 12, nullptr, nullptr},
        {HttpBase() + L"/status/500", 1, 12, nullptr, nullptr},
        {HttpBase() + L"/files/missing.png", 1, 12, nullptr, nullptr},
        {HttpBase() + L"/files/big.png?cut=5000", 1, 12, nullptr, nullptr}, // connection dropped mid-body
        {HttpBase() + L"/gen?bytes=33554433", 0, 12, nullptr, nullptr},     // announced beyond 32 MiB
        {HttpBase() + L"/gen?bytes=33620000&nolength=1", 0, 12, nullptr, nullptr}, // streamed beyond it
        {HttpsBase() + L"/files/red_5x3.png", 1, 12, nullptr, nullptr}, // certificate no one trusts
    };
    std::vector<ComPtr<IFetchItem>> items;
    for (const auto& c : cases)
        items.push_back(Submit(c.url, nullptr, L"\\", c.mode));
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& c = cases[i];
        ULONGLONG id = Id(items[i].get());
        EXPECT_EQ(sink_.WaitFinal(id), c.state) << Narrow(c.url);
        if (c.state == 11) {
            EXPECT_EQ(ReadAll(PathOf(items[i].get())), Served(c.served)) << Narrow(c.url);
            EXPECT_EQ(PathOf(items[i].get()), FolderOf(id) + Hex(id) + c.ext);
        } else {
            EXPECT_EQ(PathOf(items[i].get()), L"") << Narrow(c.url);
            EXPECT_TRUE(CacheFilesOf(id).empty()) << Narrow(c.url); // partial files are removed
        }
    }
    // The untrusted server never got a request through.
    EXPECT_TRUE(LogLines({"localhost:" + Narrow(Env(L"PD_HTTPS_UNTRUSTED_PORT"))}).empty());

    // A body too large to wait in memory goes through a partial file to its name.
    auto large = Submit(HttpBase() + L"/gen?bytes=3000000", nullptr, L"\\", 1);
    const ULONGLONG largeId = Id(large.get());
    ASSERT_EQ(sink_.WaitFinal(largeId), 11);
    const std::string got = ReadAll(PathOf(large.get()));
    EXPECT_EQ(got.size(), 3000000u);
    EXPECT_EQ(got.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(PathOf(large.get()), FolderOf(largeId) + Hex(largeId) + L".png");
    EXPECT_EQ(CacheFilesOf(largeId).size(), 1u);
}

TEST_F(TessaryDll, FollowsRedirectsOnlyToWebAddresses) {
    Listener ftp;
    std::wstring port = Env(L"PD_HTTP_PORT");
    struct Case {
        std::wstring url;
        LONG state;
    } cases[] = {
        {HttpBase() + L"/redirect?to=/files/red_5x3.png%3Ft%3Drel", 11},
        {HttpBase() + L"/redirect?code=301&to=http://127.0.0.1:" + port + L"/files/dot.gif%3Ft%3Dabs", 11},
        {HttpBase() + L"/redirect?code=307&to=../files/green_7x4.bmp%3Ft%3Ddots", 11},
        {HttpBase() + L"/redirect?to=file:///C:/windows/win.ini", 12},
        {HttpBase() + L"/redirect?to=ftp://127.0.0.1:" + std::to_wstring(ftp.port()) + L"/x.png", 12},
        {HttpBase() + L"/redirect?to=res://shell32.dll/1", 12},
        {HttpBase() + L"/redirect?to=&t=loop", 12}, // to itself, again and again
    };
    std::vector<ComPtr<IFetchItem>> items;
    for (const auto& c : cases)
        items.push_back(Submit(c.url));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(sink_.WaitFinal(Id(items[i].get())), cases[i].state) << Narrow(cases[i].url);
    }
    EXPECT_EQ(ReadAll(PathOf(items[0].get())), Served("red_5x3.png"));
    EXPECT_EQ(LogLines({"/files/red_5x3.png?t=rel"}).size(), 1u);
    EXPECT_EQ(LogLines({"/files/dot.gif?t=abs"}).size(), 1u);
    EXPECT_EQ(LogLines({"\"/files/green_7x4.bmp?t=dots\""}).size(), 1u);
    EXPECT_FALSE(ftp.Contacted());
    EXPECT_EQ(LogLines({"/redirect?to=&t=loop"}).size(), 11u); // the first request and ten redirects
}

TEST_F(TessaryDll, NonWebAddressesFailWithoutTouchingAnything) {
    Listener target;
    std::wstring p = std::to_wstring(target.port());
    const std::wstring urls[] = {
        L"file:///C:/windows/win.ini",
        L"file://127.0.0.1/c$/x.png",
        L"\\\\127.0.0.1\\share\\x.png",
        L"C:\\windows\\win.ini",
        L"ftp://127.0.0.1:" + p + L"/x.png",
        L"res://shell32.dll/1",
        L"about:blank",
        L"javascript:alert(1)",
        L"",
        L"http://user:secret@127.0.0.1:" + p + L"/x.png",
        L"http://127.0.0.1:" + p + L"/x.png\r\nX: y",
    };
    for (const auto& url : urls) {
        auto item = Submit(url);
        ULONGLONG id = Id(item.get());
        // Failed before Submit returned; no queue, no worker, no file.
        EXPECT_EQ(State(item.get()), 12) << Narrow(url);
        EXPECT_EQ(sink_.Events(id), std::vector<LONG>{12}) << Narrow(url);
        EXPECT_EQ(PathOf(item.get()), L"");
        EXPECT_TRUE(CacheFilesOf(id).empty());
        // Still the item of its URL: asking again gives the failed item at once.
        auto found = Find(main_, url);
        ASSERT_TRUE(found) << Narrow(url);
        EXPECT_EQ(Id(found.get()), id);
    }
    EXPECT_FALSE(target.Contacted());
}

TEST_F(TessaryDll, SendsThePageAsRefererAndTheCookiesOfTheFolder) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring folder =
        std::wstring(temp) + L"tessary-cookies-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    {
        std::ofstream((folder + L"cookies.txt").c_str(), std::ios::binary)
            << "# Netscape HTTP Cookie File\n"
               "127.0.0.1\tFALSE\t/files\tFALSE\t0\ta\t1\n"
               "127.0.0.1\tFALSE\t/\tFALSE\t0\tb\t2\n"
               "127.0.0.1\tFALSE\t/other\tFALSE\t0\tc\t3\n"
               "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\t4\n"
               "127.0.0.1\tFALSE\t/\tFALSE\t1000\texpired\t5\n"
               "example.com\tTRUE\t/\tFALSE\t0\telsewhere\t6\n";
        std::ofstream((folder + L"more.txt").c_str(), std::ios::binary)
            << "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tg\t7\n";
    }
    auto withPage = Submit(HttpBase() + L"/files/red_5x3.png?t=headers1",
                           L"http://page.example/article?id=1#top", folder);
    auto bare = Submit(HttpBase() + L"/files/red_5x3.png?t=headers2", nullptr, L"\\");
    auto downgrade =
        Submit(HttpBase() + L"/files/red_5x3.png?t=headers3", L"https://secure.example/private", folder);
    auto missing = Submit(HttpBase() + L"/files/red_5x3.png?t=headers4", L"ab", folder + L"absent\\");
    for (auto* item : {withPage.get(), bare.get(), downgrade.get(), missing.get()})
        EXPECT_EQ(sink_.WaitFinal(Id(item)), 11);

    auto first = LogLines({"t=headers1"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("\"Referer\": \"http://page.example/article?id=1\""), std::string::npos)
        << first[0];
    EXPECT_NE(first[0].find("\"Cookie\": \"a=1; b=2; g=7\""), std::string::npos) << first[0];
    for (const char* tag : {"t=headers2", "t=headers3", "t=headers4"}) {
        auto lines = LogLines({tag});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].find("Referer"), std::string::npos) << lines[0];
        if (std::string(tag) == "t=headers3") {
            EXPECT_NE(lines[0].find("\"Cookie\": \"a=1; b=2; g=7\""), std::string::npos) << lines[0];
        } else {
            EXPECT_EQ(lines[0].find("Cookie"), std::string::npos) << lines[0];
        }
    }
    ::DeleteFileW((folder + L"cookies.txt").c_str());
    ::DeleteFileW((folder + L"more.txt").c_str());
    ::RemoveDirectoryW(folder.c_str());
}

TEST_F(TessaryDll, ReleaseItemsCancelsAndForgets) {
    // A running transfer: the server sees the body abandoned, the partial file goes.
    std::wstring slowUrl = HttpBase() + L"/files/big.png?rate=20000&t=cancel";
    auto slow = Submit(slowUrl);
    ULONGLONG slowId = Id(slow.get());
    ASSERT_EQ(sink_.WaitFor(slowId, [](LONG s) { return s == 3; }), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ComPtr<IFetchBatch> batch;
    ASSERT_EQ(main_.manager.As(IID_IFetchBatch, batch.put_void()), S_OK);
    ASSERT_EQ(batch->ReleaseItems(&slowId, 1), S_OK);
    EXPECT_EQ(sink_.WaitFinal(slowId), 12);
    EXPECT_FALSE(Find(main_, slowUrl));
    EXPECT_TRUE(WaitForLog({"aborted", "t=cancel"}, std::chrono::seconds(10)));
    EXPECT_TRUE(CacheFilesOf(slowId).empty());

    // A waiting item never reaches the server.
    Manager idle = Make(false);
    std::wstring neverUrl = HttpBase() + L"/files/dot.gif?t=never";
    auto never = Submit(idle, neverUrl);
    ULONGLONG neverId = Id(never.get());
    EXPECT_EQ(State(never.get()), 1);
    ComPtr<IFetchBatch> idleBatch;
    idle.manager.As(IID_IFetchBatch, idleBatch.put_void());
    ULONGLONG ids[] = {neverId, 12345}; // unknown identifiers are ignored
    EXPECT_EQ(idleBatch->ReleaseItems(ids, 2), S_OK);
    EXPECT_EQ(State(never.get()), 12);
    EXPECT_FALSE(Find(idle, neverUrl));
    idle.manager->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(LogLines({"t=never"}).empty());

    // A finished item is forgotten but its file stays for whoever was told its path.
    auto done = Submit(HttpBase() + L"/files/dot.gif?t=keep");
    ULONGLONG doneId = Id(done.get());
    ASSERT_EQ(sink_.WaitFinal(doneId), 11);
    batch->ReleaseItems(&doneId, 1);
    EXPECT_FALSE(Find(main_, HttpBase() + L"/files/dot.gif?t=keep"));
    EXPECT_EQ(State(done.get()), 11);
    EXPECT_TRUE(FileExists(PathOf(done.get())));
    Drop(idle);
}

TEST_F(TessaryDll, ApplyToItemsMovesItemsToTheFrontOfTheQueue) {
    // Keep every worker busy with a slow body, queue three items, reorder them, then free one
    // worker: it takes the queue from the front.
    std::vector<ComPtr<IFetchItem>> slow;
    std::vector<ULONGLONG> slowIds;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(Submit(HttpBase() + L"/files/big.png?rate=8000&t=busy" + std::to_wstring(i)));
        slowIds.push_back(Id(slow.back().get()));
    }
    for (ULONGLONG id : slowIds)
        ASSERT_EQ(sink_.WaitFor(id, [](LONG s) { return s == 3; }), 3);
    auto a = Submit(HttpBase() + L"/files/dot.gif?t=qa");
    auto b = Submit(HttpBase() + L"/files/dot.gif?t=qb");
    auto c = Submit(HttpBase() + L"/files/dot.gif?t=qc");
    ULONGLONG ia = Id(a.get()), ib = Id(b.get()), ic = Id(c.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(State(a.get()), 1);
    ComPtr<IFetchBatch> batch;
    main_.manager.As(IID_IFetchBatch, batch.put_void());
    ULONGLONG front[] = {ic, ib, 777}; // unknown and unqueued identifiers are skipped
    ASSERT_EQ(batch->ApplyToItems(front, 3), S_OK);
    ASSERT_EQ(batch->ApplyToItems(slowIds.data(), 1), S_OK);

    batch->ReleaseItems(&slowIds[0], 1);
    for (ULONGLONG id : {ia, ib, ic})
        EXPECT_EQ(sink_.WaitFinal(id), 11);
    auto started = sink_.Reached(2);
    started.erase(std::remove_if(started.begin(), started.end(),
                                 [&](ULONGLONG id) { return id != ia && id != ib && id != ic; }),
                  started.end());
    EXPECT_EQ(started, (std::vector<ULONGLONG>{ic, ib, ia}));
    batch->ReleaseItems(slowIds.data() + 1, 5);
    for (ULONGLONG id : slowIds)
        EXPECT_EQ(sink_.WaitFinal(id), 12);
}

TEST_F(TessaryDll, FetchesManyItemsInParallel) {
    std::vector<ComPtr<IFetchItem>> items;
    for (int i = 0; i < 200; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"many_%03d.png", i);
        items.push_back(Submit(HttpBase() + L"/files/" + name, L"http://page.example/"));
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(sink_.WaitFinal(Id(items[i].get())), 11) << i;
        char name[32];
        snprintf(name, sizeof(name), "many_%03d.png", i);
        EXPECT_EQ(ReadAll(PathOf(items[i].get())), Served(name)) << i;
    }
}

TEST_F(TessaryDll, StopFailsWaitingItemsAndRefusesNewOnes) {
    Manager idle = Make(false);
    auto waiting = Submit(idle, HttpBase() + L"/files/dot.gif?t=stopped");
    EXPECT_EQ(State(waiting.get()), 1);
    EXPECT_EQ(idle.manager->Stop(0), S_OK);
    EXPECT_EQ(State(waiting.get()), 12);
    auto late = Submit(idle, HttpBase() + L"/files/dot.gif?t=late");
    EXPECT_EQ(State(late.get()), 12);
    EXPECT_TRUE(LogLines({"t=stopped"}).empty());
    EXPECT_TRUE(LogLines({"t=late"}).empty());
    Drop(idle);
}

TEST_F(TessaryDll, StartingAManagerPrunesOldFilesFromTheCache) {
    auto age = [](const std::wstring& path, int days) {
        tk::UniqueFile file(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= static_cast<ULONGLONG>(days) * 24 * 3600 * 10000000ull;
        FILETIME then{t.LowPart, t.HighPart};
        ::SetFileTime(file.get(), nullptr, nullptr, &then);
    };
    // Files of a manager long gone, in its folder, and files left in the cache itself.
    const std::wstring gone = CacheFolder() + L"0000DEAD\\";
    ::CreateDirectoryW(gone.c_str(), nullptr);
    const std::wstring stale = gone + L"0000DEAD00000001.png", fresh = gone + L"0000DEAD00000002.png",
                       leftover = gone + L"0000DEAD00000003.part", writing = gone + L"0000DEAD00000004.part",
                       flat = CacheFolder() + L"0000DEAD00000005.png";
    age(stale, 8);
    age(fresh, 6);
    age(leftover, 2);
    age(writing, 0);
    age(flat, 9);
    Manager other = Make(true);
    for (int i = 0; i < 100 && FileExists(leftover); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(FileExists(stale));
    EXPECT_FALSE(FileExists(leftover));
    EXPECT_TRUE(FileExists(fresh));
    EXPECT_TRUE(FileExists(writing)); // another process may be writing it
    EXPECT_FALSE(FileExists(flat));
    EXPECT_TRUE(FileExists(gone)); // a folder goes only when empty and untouched for a day
    Drop(other);
    ::DeleteFileW(fresh.c_str());
    ::DeleteFileW(writing.c_str());
    ::RemoveDirectoryW(gone.c_str());
}

// Callers index the vtables by position: every named operation sits in its published slot and
// the slots between them answer E_NOTIMPL.
TEST_F(TessaryDll, OperationsSitInTheirPublishedSlots) {
    auto slot = [](void* object, int index) { return (*reinterpret_cast<void***>(object))[index]; };
    using NoArgs = HRESULT(STDMETHODCALLTYPE*)(void*);
    using GetId = HRESULT(STDMETHODCALLTYPE*)(void*, ULONGLONG*);
    using GetText = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR*);
    using GetLong = HRESULT(STDMETHODCALLTYPE*)(void*, LONG*);
    using FindFn = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR, IFetchItem**);

    std::wstring url = HttpBase() + L"/files/dot.gif?t=slots";
    auto item = Submit(url);
    ULONGLONG id = 0;
    EXPECT_EQ(reinterpret_cast<GetId>(slot(item.get(), 22))(item.get(), &id), S_OK);
    EXPECT_EQ(id, Id(item.get()));
    Bstr text;
    EXPECT_EQ(reinterpret_cast<GetText>(slot(item.get(), 4))(item.get(), text.put()), S_OK);
    EXPECT_EQ(text.str(), url);
    for (int reserved : {5, 6, 7, 8, 9, 10, 12, 15, 18, 19, 20, 21, 23, 25}) {
        EXPECT_EQ(reinterpret_cast<NoArgs>(slot(item.get(), reserved))(item.get()), E_NOTIMPL) << reserved;
    }
    ComPtr<IFetchItemState> state;
    item.As(IID_IFetchItemState, state.put_void());
    EXPECT_EQ(reinterpret_cast<NoArgs>(slot(state.get(), 3))(state.get()), E_NOTIMPL);
    EXPECT_EQ(reinterpret_cast<NoArgs>(slot(state.get(), 4))(state.get()), E_NOTIMPL);
    sink_.WaitFinal(id);
    LONG value = 0;
    EXPECT_EQ(reinterpret_cast<GetLong>(slot(state.get(), 5))(state.get(), &value), S_OK);
    EXPECT_EQ(value, 11);
    ComPtr<IFetchItem> found;
    EXPECT_EQ(reinterpret_cast<FindFn>(slot(main_.manager.get(), 6))(main_.manager.get(), Bstr(url).get(),
                                                                     found.put()),
              S_OK);
    ASSERT_TRUE(found);
    EXPECT_EQ(Id(found.get()), id);
}

TEST(TessaryModule, UnloadsOnlyWhenEverythingIsReleased) {
    HMODULE module = LoadComponent();
    ASSERT_NE(module, nullptr);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto canUnload =
        reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    ASSERT_TRUE(canUnload && get);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(get(IID_IFetchItem, IID_IClassFactory, factory.put_void()), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(get(tessary::kClsidFetchEntry, IID_IClassFactory, factory.put_void()), S_OK);
    ComPtr<IFetchEntry> entry;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFetchEntry, entry.put_void()), S_OK);
    factory.reset();
    ComPtr<IFetchManager> manager;
    entry->GetManager(manager.put());
    ComPtr<IFetchItem> item;
    manager->CreateItem(item.put());
    entry.reset();
    manager.reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    item.reset();
    EXPECT_EQ(canUnload(), S_OK);
    ::FreeLibrary(module);
}

} // namespace
