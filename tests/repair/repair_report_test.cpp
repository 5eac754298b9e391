// RepairReport in process: the XML written into KVIREmbedDetect through MSXML, the browser's
// hand-shake on the first byte, the size limit, the idle shutdown and the calls back into the
// fetch side.
#include <windows.h>
#include <msxml2.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/share_memory.h"
#include "repair/content_id.h"
#include "repair/repair_handler.h"
#include "repair/report_win.h"
#include "tests/support/held_lock.h"
#include "toolkit/com.h"

namespace pixmend {
namespace {

using om::win32::multiprocess::share_memory;

// Each n gives a distinct value 16 apart: 1 gives 0x7010, 2 gives 0x7020. No window stands behind
// these handles, so they serve as record keys; the test that checks delivered messages creates
// real windows instead.
HWND FakeWindow(int n) {
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7000 + 16 * n));
}

// Records the two calls the report makes back into the fetch side and answers the rest with empty
// bodies. Each call becomes one inner vector, so a test can check how many calls came as well as
// which ids they carried.
class RecordingHandler final : public RepairHandler {
  public:
    bool Initialize(HWND) override { return false; }
    void TearDown() override {}
    void HandleRepairRequest(const RepairRequest&) override {}
    void HandleClientRegistration(const ClientRegistration&) override {}
    void HandlePendingForward(const PendingForward&) override {}
    void ItemFinished(IFetchItem*, bool) override {}
    void ItemMeasured(const MeasuredItem&) override {}
    void ApplyToItems(const std::uint64_t* ids, std::uint32_t count) override {
        // The ids are copied out of the caller's array, so the tests can compare them after the
        // call has returned.
        applied.emplace_back(ids, ids + count);
    }
    void ReleaseItems(const std::uint64_t* ids, std::uint32_t count) override {
        released.emplace_back(ids, ids + count);
    }
    std::vector<std::vector<std::uint64_t>> applied, released;
};

// One parsed element: attributes by name, children elements in order.
struct Element {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::vector<Element> children;
    std::wstring Attr(const std::wstring& n) const {
        for (const auto& [k, v] : attributes)
            if (k == n)
                return v;
        return L"<none>";
    }
};

// Copies a DOM node and, by recursion, the elements below it into plain values, so the tests can
// compare them without holding COM pointers.
Element ToElement(IXMLDOMNode* node) {
    Element e;
    tk::Bstr name;
    node->get_nodeName(name.put());
    e.name = name.str();
    tk::ComPtr<IXMLDOMNamedNodeMap> attrs;
    // Success alone is not enough here: MSXML can answer S_FALSE with a null map for a node that
    // has no attributes, and SUCCEEDED accepts S_FALSE.
    if (SUCCEEDED(node->get_attributes(attrs.put())) && attrs) {
        long n = 0;
        attrs->get_length(&n);
        for (long i = 0; i < n; ++i) {
            tk::ComPtr<IXMLDOMNode> a;
            attrs->get_item(i, a.put());
            tk::Bstr an, av;
            a->get_nodeName(an.put());
            a->get_text(av.put());
            e.attributes.emplace_back(an.str(), av.str());
        }
    }
    tk::ComPtr<IXMLDOMNodeList> kids;
    node->get_childNodes(kids.put());
    long n = 0;
    kids->get_length(&n);
    // Text and other non-element nodes are skipped, so children.size() in the tests counts
    // elements and an index into it is an element's position.
    for (long i = 0; i < n; ++i) {
        tk::ComPtr<IXMLDOMNode> k;
        kids->get_item(i, k.put());
        DOMNodeType type;
        k->get_nodeType(&type);
        if (type == NODE_ELEMENT)
            e.children.push_back(ToElement(k.get()));
    }
    return e;
}

// Needs COM initialised on the calling thread, which the fixture's com_ member does. When it
// returns false, root is left as the caller passed it.
bool ParseXml(const std::wstring& xml, Element& root) {
    tk::ComPtr<IXMLDOMDocument> doc;
    const CLSID clsid = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
    const IID iid = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, doc.put_void())))
        return false;
    tk::Bstr text{std::wstring_view(xml)};
    VARIANT_BOOL ok = VARIANT_FALSE;
    // loadXML reports malformed text as S_FALSE with ok set to false, which FAILED does not catch,
    // so both results are tested.
    if (FAILED(doc->loadXML(text.get(), &ok)) || !ok)
        return false;
    tk::ComPtr<IXMLDOMElement> de;
    doc->get_documentElement(de.put());
    root = ToElement(de.get());
    return true;
}

class RepairReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(com_.ok());
        ASSERT_TRUE(block_.open(kReportBlockName, kReportBlockSize));
        // A non-zero first byte means a report not yet taken, and FlushReport would then skip its
        // pass. Text left by an earlier test must therefore go before the next one starts.
        Clear();
        // The report object is a singleton that outlives each test, while handler_ belongs to the
        // fixture object that gtest makes anew per test. The pointer has to be set again each
        // time.
        RepairReport::Instance().SetWindow(nullptr, &handler_);
        wchar_t tmp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, tmp);
        // The process id keeps two runs at the same time from sharing, and deleting, each other's
        // files.
        dir_ = std::wstring(tmp) + L"pixmend-report-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
        ::CreateDirectoryW(dir_.c_str(), nullptr);
    }
    void TearDown() override {
        // RemoveDirectoryW fails on a folder that is not empty, so the files go first.
        for (const auto& f : files_)
            ::DeleteFileW(f.c_str());
        ::RemoveDirectoryW(dir_.c_str());
    }

    // Zeroes the whole block, not just the first byte: a pass also looks for a starting document
    // at offset 4, and old text there could be picked up.
    void Clear() {
        auto* d = static_cast<std::uint8_t*>(block_.lock());
        std::fill(d, d + kReportBlockSize, 0);
        block_.unlock();
    }
    std::wstring ReportText() {
        auto* d = static_cast<const wchar_t*>(block_.lock());
        // The size is in bytes and wchar_t takes two, hence the division. The bound stops the scan
        // at the end of the block if no terminator is found, and the text is copied while the lock
        // is still held.
        std::wstring text(d, wcsnlen(d, kReportBlockSize / 2));
        block_.unlock();
        return text;
    }
    // The browser's side: read the report, then clear the first byte.
    Element Take() {
        Element root;
        const std::wstring text = ReportText();
        EXPECT_TRUE(ParseXml(text, root)) << std::string(text.begin(), text.end());
        auto* d = static_cast<std::uint8_t*>(block_.lock());
        // "<" is stored as the bytes 3C 00, so clearing the first one makes the block read as an
        // empty string. The rest stays: what then lies at offset 4 begins two characters into the
        // old text, in the middle of a tag, and does not parse as a document.
        d[0] = 0;
        block_.unlock();
        return root;
    }
    std::wstring File(const std::wstring& name, const std::string& content) {
        std::wstring path = dir_ + name;
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the report reads it. Binary mode keeps the bytes, and so the identifier, exact.
        std::ofstream(path.c_str(), std::ios::binary) << content;
        files_.push_back(path);
        return path;
    }

    tk::ComInit com_;
    share_memory block_;
    RecordingHandler handler_;
    std::wstring dir_;
    std::vector<std::wstring> files_;
};

TEST_F(RepairReportTest, NodesCountersAndImages) {
    auto& report = RepairReport::Instance();
    const std::wstring abc = File(L"abc.png", "abc");
    const std::wstring gone = dir_ + L"removed.png";
    report.Add(11, FakeWindow(1), 100);
    report.Add(11, FakeWindow(1), 101);
    report.Add(11, FakeWindow(1), 102);
    report.Add(22, FakeWindow(2), 100); // one item, two windows
    // Complete returns the windows that were waiting for the item. The item stays pending for each
    // of them until RemovePending is called, which is why the loop follows.
    auto windows = report.Complete(100, true, abc);
    ASSERT_EQ(windows.size(), 2u);
    for (HWND w : windows)
        report.RemovePending(w, 100);
    report.Complete(101, false, L"");
    report.RemovePending(FakeWindow(1), 101);
    // The fetch succeeded but no file exists at this path. The item still counts as repaired and
    // still gets an image: items 100 and 102 make repaired 2, item 101 makes unrepaired 1, and
    // total is 3.
    report.Complete(102, true, gone);
    report.RemovePending(FakeWindow(1), 102);
    report.FlushReport();

    Element root = Take();
    EXPECT_EQ(root.name, L"root");
    ASSERT_EQ(root.children.size(), 2u);
    const Element& n1 = root.children[0];
    EXPECT_EQ(n1.Attr(L"tid"), L"11");
    EXPECT_EQ(n1.Attr(L"total"), L"3");
    EXPECT_EQ(n1.Attr(L"repaired"), L"2");
    EXPECT_EQ(n1.Attr(L"unrepaired"), L"1");
    ASSERT_EQ(n1.children.size(), 2u); // the failed item has no image
    EXPECT_EQ(n1.children[0].name, L"img");
    EXPECT_EQ(n1.children[0].Attr(L"path"), abc);
    EXPECT_EQ(n1.children[0].Attr(L"cid"), L"A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(n1.children[1].Attr(L"path"), gone);
    EXPECT_EQ(n1.children[1].Attr(L"cid"), L""); // the file is gone: no identifier
    const Element& n2 = root.children[1];
    EXPECT_EQ(n2.Attr(L"tid"), L"22");
    ASSERT_EQ(n2.children.size(), 1u);
    // Item 100 was added for both windows, so its image appears under each window's node with the
    // same identifier.
    EXPECT_EQ(n2.children[0].Attr(L"cid"), L"A9993E364706816ABA3E25717850C26C9CD0D89D");

    // Nothing changed since: the next pass writes a document without nodes.
    report.FlushReport();
    root = Take();
    EXPECT_EQ(root.name, L"root");
    EXPECT_TRUE(root.children.empty());
    // Records live in the singleton, so each test drops its windows to keep them out of the next
    // test's reports.
    report.DropWindow(FakeWindow(1));
    report.DropWindow(FakeWindow(2));
}

TEST_F(RepairReportTest, SameTidSharesANodeAndNotTakenMeansNotWritten) {
    auto& report = RepairReport::Instance();
    const std::wstring a = File(L"a.gif", "a"), b = File(L"b.gif", "b");
    report.Add(5, FakeWindow(3), 1);
    report.Add(5, FakeWindow(4), 2);
    report.Complete(1, true, a);
    report.RemovePending(FakeWindow(3), 1);

    // The browser has not taken the previous report: the pass is skipped, everything is kept.
    auto* d = static_cast<wchar_t*>(block_.lock());
    // Any text here makes the first byte non-zero, which is the sign of a report still waiting to
    // be taken.
    wcscpy(d, L"<old/>");
    block_.unlock();
    report.FlushReport();
    EXPECT_EQ(ReportText(), L"<old/>");

    Clear();
    report.Complete(2, true, b);
    report.RemovePending(FakeWindow(4), 2);
    report.FlushReport();
    Element root = Take();
    ASSERT_EQ(root.children.size(), 1u);
    const Element& node = root.children[0];
    EXPECT_EQ(node.Attr(L"tid"), L"5");
    // Each of the two records counts one item, and the shared node shows 1 rather than the sum 2.
    // The images, in contrast, are gathered from both records.
    EXPECT_EQ(node.Attr(L"total"), L"1");
    EXPECT_EQ(node.Attr(L"repaired"), L"1");
    ASSERT_EQ(node.children.size(), 2u);
    EXPECT_EQ(node.children[0].Attr(L"path"), a);
    EXPECT_EQ(node.children[1].Attr(L"path"), b);
    report.DropWindow(FakeWindow(3));
    report.DropWindow(FakeWindow(4));
}

TEST_F(RepairReportTest, StartsFromTheDocumentAtOffsetFour) {
    auto& report = RepairReport::Instance();
    // A document the browser left at offset 4, with a node for tid 9 and one for another window.
    auto* d = static_cast<wchar_t*>(block_.lock());
    // Two wide characters are four bytes. The first byte stays zero from the clearing in SetUp, so
    // the pass goes ahead, keeps the node for tid 8 as it is and reuses the one for tid 9.
    wcscpy(d + 2, L"<root><node tid=\"8\" total=\"4\"/><node tid=\"9\" total=\"1\"/></root>");
    block_.unlock();
    report.Add(9, FakeWindow(5), 7);
    report.FlushReport();
    Element root = Take();
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].Attr(L"total"), L"4");
    EXPECT_EQ(root.children[1].Attr(L"tid"), L"9");
    EXPECT_EQ(root.children[1].Attr(L"total"), L"1");
    // The starting document had no such attribute, so its presence shows that the pass filled in
    // the counters although item 7 is still pending.
    EXPECT_EQ(root.children[1].Attr(L"unrepaired"), L"0");

    // A document with a DTD is refused, so the pass starts from an empty root.
    d = static_cast<wchar_t*>(block_.lock());
    // Take cleared just the first byte, so the remains of the last report are wiped before the new
    // text goes in.
    std::fill(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<std::uint8_t*>(d) + kReportBlockSize, 0);
    wcscpy(d + 2, L"<!DOCTYPE root [<!ENTITY e \"x\">]><root><node tid=\"8\" total=\"&e;\"/></root>");
    block_.unlock();
    // A record with no change since the last pass gets no node, so a second item is added to make
    // tid 9 appear again.
    report.Add(9, FakeWindow(5), 8);
    report.FlushReport();
    root = Take();
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].Attr(L"tid"), L"9");
    report.DropWindow(FakeWindow(5));
}

TEST_F(RepairReportTest, AnOversizedReportIsWrittenInPartsAndNoImageIsLost) {
    auto& report = RepairReport::Instance();
    // The names alone come to 45 times 200, or 9000 characters and 18000 bytes. The files are not
    // created, since an image is written even when its file is missing.
    const std::wstring longName(200, L'n');
    std::vector<std::wstring> paths;
    for (int i = 0; i < 45; ++i) {
        paths.push_back(dir_ + longName + std::to_wstring(i));
        report.Add(3, FakeWindow(6), 1000 + i);
        report.Complete(1000 + i, true, paths.back());
        report.RemovePending(FakeWindow(6), 1000 + i);
    }
    // The images of all 45 never fit one document: each pass takes what fits, in order.
    std::vector<std::wstring> written;
    // The limit of ten passes ends the loop even if the passes stop making progress.
    for (int pass = 0; pass < 10 && written.size() < paths.size(); ++pass) {
        report.FlushReport();
        Element root = Take();
        ASSERT_EQ(root.children.size(), 1u) << pass;
        // The counters describe the whole record in every part, not the share of images that
        // fitted into this one.
        EXPECT_EQ(root.children[0].Attr(L"total"), L"45");
        EXPECT_EQ(root.children[0].Attr(L"repaired"), L"45");
        ASSERT_FALSE(root.children[0].children.empty()) << pass;
        for (const auto& img : root.children[0].children)
            written.push_back(img.Attr(L"path"));
    }
    // Comparing the full lists proves that no path is lost, repeated or out of order across the
    // parts.
    EXPECT_EQ(written, paths);
    report.DropWindow(FakeWindow(6));
}

// Another process that keeps the block's lock must not freeze Pixmend's only thread: the pass
// gives up as if there were no block, and the results wait for the next one.
TEST_F(RepairReportTest, AHeldLockSkipsThePassAndKeepsTheResults) {
    auto& report = RepairReport::Instance();
    const std::wstring a = File(L"held.png", "abc");
    report.Add(12, FakeWindow(9), 60);
    report.Complete(60, true, a);
    report.RemovePending(FakeWindow(9), 60);
    EXPECT_TRUE(pdtest::EndsWhileLockIsHeld(kReportBlockName, [&] { report.FlushReport(); }))
        << "the pass must end by itself while the lock is held";
    // The block still holds the zeros from SetUp, so the pass that gave up wrote nothing.
    EXPECT_EQ(ReportText(), L"");

    report.FlushReport();
    Element root = Take();
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].Attr(L"tid"), L"12");
    EXPECT_EQ(root.children[0].Attr(L"repaired"), L"1");
    ASSERT_EQ(root.children[0].children.size(), 1u);
    EXPECT_EQ(root.children[0].children[0].Attr(L"path"), a);
    report.DropWindow(FakeWindow(9));
}

TEST_F(RepairReportTest, DropAndForwardCallTheFetchSide) {
    auto& report = RepairReport::Instance();
    report.Add(1, FakeWindow(7), 50);
    report.Add(1, FakeWindow(7), 51);
    report.Add(2, FakeWindow(8), 51);
    // Forwarding hands over both pending ids in one call and leaves them pending, as the releases
    // below show.
    report.ForwardPending(FakeWindow(7));
    ASSERT_EQ(handler_.applied.size(), 1u);
    EXPECT_EQ(handler_.applied[0], (std::vector<std::uint64_t>{50, 51}));
    // Item 51 is still wanted by window 8, so only 50 is released now. Dropping window 8 removes
    // the last interest in 51 and releases it.
    report.DropWindow(FakeWindow(7));
    ASSERT_EQ(handler_.released.size(), 1u);
    EXPECT_EQ(handler_.released[0], (std::vector<std::uint64_t>{50}));
    report.DropWindow(FakeWindow(8));
    ASSERT_EQ(handler_.released.size(), 2u);
    EXPECT_EQ(handler_.released[1], (std::vector<std::uint64_t>{51}));
}

// The window procedure has no parameter for test data, so it reaches the list through this
// pointer. Null means that nothing is collected.
std::vector<HWND>* g_exits = nullptr;
LRESULT CALLBACK ExitCollector(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        // The size is checked before the payload is read, because PayloadType is given exactly 16
        // bytes. That is a bare header of four 32-bit fields with no body.
        if (g_exits && cds && cds->cbData == 16 &&
            PayloadType({static_cast<const std::uint8_t*>(cds->lpData), 16}) == kHelperExit)
            g_exits->push_back(hwnd);
        return 1;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(RepairReportTest, IdleShutdownWritesSaysGoodbyeAndQuits) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ExitCollector;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PixmendTestClient";
    ::RegisterClassW(&wc);
    // The goodbye arrives as WM_COPYDATA, so real windows are needed. They belong to this thread,
    // so a sent message runs ExitCollector directly and exits is filled without a message loop.
    HWND w1 = ::CreateWindowW(L"PixmendTestClient", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance,
                              nullptr);
    HWND w2 = ::CreateWindowW(L"PixmendTestClient", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance,
                              nullptr);
    std::vector<HWND> exits;
    g_exits = &exits;

    auto& report = RepairReport::Instance();
    report.SetWindow(w1, &handler_); // any window will do as the sender
    report.Add(4, w1, 900);
    report.Add(6, w2, 901);
    // Shutdown takes two quiet checks in a row after a busy one, so the three calls walk through
    // busy, cleared and quit.
    report.IdleCheck(); // pending: busy
    report.Complete(900, true, L"");
    report.RemovePending(w1, 900);
    report.Complete(901, false, L"");
    report.RemovePending(w2, 901);
    report.IdleCheck(); // quiet once: busy cleared
    MSG msg;
    // Peeks for WM_QUIT alone and leaves the queue as it is, to prove that one quiet check does
    // not end the process.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    report.IdleCheck(); // quiet twice: last report, goodbyes, quit
    EXPECT_EQ(exits, (std::vector<HWND>{w1, w2}));
    // Removed this time, because a WM_QUIT left in the thread's queue could end a message loop in
    // a later test.
    EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    // FlushReport is not called in this test, so the report read here was written by the idle
    // checks.
    Element root = Take();
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].Attr(L"repaired"), L"1");
    EXPECT_EQ(root.children[1].Attr(L"unrepaired"), L"1");

    // exits is a local, so the pointer is reset before the vector goes out of scope.
    g_exits = nullptr;
    report.DropWindow(w1);
    report.DropWindow(w2);
    ::DestroyWindow(w1);
    ::DestroyWindow(w2);
}

} // namespace
} // namespace pixmend
