/*
 * Turns the results kept in the ledger into an XML text in a block shared with the browser, and
 * decides when the process quits. Items enter through Add and results through Complete, both of
 * which can start the report timer; each tick runs FlushReport, which peeks at the ledger, merges
 * the updates into the starting document through MSXML, writes it and only then commits. The idle
 * timer runs IdleCheck, which makes a last flush, tells the recorded windows and posts the quit
 * message. Both are thread timers, so the thread that first calls Instance must pump messages and
 * have COM initialised.
 */
#include "repair/report_win.h"

#include <msxml2.h>

#include <string>

#include "common/share_memory.h"
#include "common/text.h"
#include "repair/content_id.h"
#include "repair/ipc_message.h"
#include "repair/repair_handler.h"
#include "repair/send_message_win.h"
#include "repair/wire_handle.h"
#include "toolkit/com.h"

namespace pixmend {
namespace {

// The system's MSXML DOM document and the interfaces used on it.
constexpr CLSID kClsidDomDocument = {
    0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomDocument = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomDocument2 = {
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
constexpr IID kIidDomElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Without a window SetTimer makes up its own id for a new timer and returns it. These two values
// therefore cannot be given to KillTimer; idleTimer_ and reportTimer_ hold the ids that can.
constexpr UINT kIdleTimerId = 1, kReportTimerId = 2;
constexpr UINT kIdlePeriodMs = 5000, kReportPeriodMs = 1000;
// The browser holds the block's lock only while it copies the report; a process that keeps it
// longer must not freeze this only thread: the pass then ends as with no block, results kept.
constexpr DWORD kLockWaitMs = 3000;

WindowId Id(HWND window) {
    return reinterpret_cast<ULONG_PTR>(window);
}
HWND Hwnd(WindowId id) {
    return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(id));
}

// A timer callback gets no context pointer, so it reaches the report through Instance. It runs
// while the thread dispatches messages, not on a thread of its own.
void CALLBACK IdleTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    RepairReport::Instance().IdleCheck();
}
void CALLBACK ReportTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    RepairReport::Instance().FlushReport();
}

bool SetAttribute(IXMLDOMElement* element, const wchar_t* name, const std::wstring& value) {
    tk::Bstr bname(name);
    tk::Variant v(value.c_str());
    return SUCCEEDED(element->setAttribute(bname.get(), *v.get()));
}

// The first child element whose attribute "tid" has the given decimal text.
tk::ComPtr<IXMLDOMElement> FindNode(IXMLDOMElement* root, const std::wstring& tid) {
    tk::ComPtr<IXMLDOMNodeList> children;
    if (FAILED(root->get_childNodes(children.put())) || !children)
        return {};
    long count = 0;
    children->get_length(&count);
    tk::Bstr attr(L"tid");
    for (long i = 0; i < count; ++i) {
        tk::ComPtr<IXMLDOMNode> node;
        if (FAILED(children->get_item(i, node.put())) || !node)
            continue;
        tk::ComPtr<IXMLDOMElement> element;
        // Text and comment nodes between the elements lack this interface and are passed over.
        if (FAILED(node.As(kIidDomElement, element.put_void())) || !element)
            continue;
        tk::Variant value;
        // A missing attribute gives S_FALSE, which SUCCEEDED would accept, hence the comparison
        // with S_OK.
        if (element->getAttribute(attr.get(), value.put()) != S_OK || value.type() != VT_BSTR)
            continue;
        const BSTR text = value.get()->bstrVal;
        if (text && tid == std::wstring(text, ::SysStringLen(text)))
            return element;
    }
    return {};
}

tk::ComPtr<IXMLDOMElement> CreateElement(IXMLDOMDocument* doc, const wchar_t* name) {
    tk::ComPtr<IXMLDOMElement> element;
    tk::Bstr bname(name);
    if (FAILED(doc->createElement(bname.get(), element.put())))
        element.reset();
    return element;
}

bool AppendChild(IXMLDOMElement* parent, IXMLDOMElement* child) {
    tk::ComPtr<IXMLDOMNode> added;
    return SUCCEEDED(parent->appendChild(child, added.put()));
}

bool LoadXml(IXMLDOMDocument* doc, const std::wstring& text) {
    tk::Bstr b{std::wstring_view(text)};
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Malformed text yields S_FALSE, a success code, so the parser's own flag has to be checked as
    // well.
    return SUCCEEDED(doc->loadXML(b.get(), &ok)) && ok == VARIANT_TRUE;
}

// Empty both on failure and for a document without a root, so callers need one test.
tk::ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument* doc) {
    tk::ComPtr<IXMLDOMElement> root;
    if (FAILED(doc->get_documentElement(root.put())))
        root.reset();
    return root;
}

tk::ComPtr<IXMLDOMDocument> CreateDocument() {
    tk::ComPtr<IXMLDOMDocument> doc;
    if (FAILED(::CoCreateInstance(kClsidDomDocument, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument,
                                  doc.put_void())))
        doc.reset();
    return doc;
}

bool BuildReportXml(IXMLDOMDocument* doc, const std::u16string& start, const std::vector<NodeUpdate>& updates,
                    std::wstring& xml) {
    // The starting document comes from a shared block: no DTD, no external resources.
    doc->put_async(VARIANT_FALSE);
    doc->put_validateOnParse(VARIANT_FALSE);
    doc->put_resolveExternals(VARIANT_FALSE);
    // ProhibitDTD is set through the later interface; where that is not offered, the step is
    // skipped and the text search below still applies.
    tk::ComPtr<IXMLDOMDocument2> doc2;
    if (SUCCEEDED(doc->QueryInterface(kIidDomDocument2, doc2.put_void())) && doc2) {
        tk::Bstr name(L"ProhibitDTD");
        tk::Variant yes(true);
        doc2->setProperty(name.get(), *yes.get());
    }

    tk::ComPtr<IXMLDOMElement> root;
    // A document type declaration could make the parser expand entities without bound; the
    // report never has one, so such a text counts as no document.
    const bool hasDoctype = start.find(u"<!DOCTYPE") != std::u16string::npos;
    if (!start.empty() && !hasDoctype && LoadXml(doc, om::to_wide(start)))
        root = DocumentElement(doc);
    // Covers an empty start, one with a doctype and one that does not parse: the report then
    // begins from a bare root.
    if (!root) {
        if (!LoadXml(doc, L"<root></root>"))
            return false;
        root = DocumentElement(doc);
        if (!root)
            return false;
    }

    for (const auto& u : updates) {
        const std::wstring tid = std::to_wstring(u.tid);
        tk::ComPtr<IXMLDOMElement> node = FindNode(root.get(), tid);
        if (!node) {
            node = CreateElement(doc, L"node");
            // An update whose node cannot be made is skipped whole, and the others still go in.
            if (!node || !SetAttribute(node.get(), L"tid", tid) || !AppendChild(root.get(), node.get()))
                continue;
        }
        // Counters overwrite, images accumulate: a node with total 3 and two img children, given
        // an update with total 5 and one path, ends with total 5 and three img children.
        SetAttribute(node.get(), L"total", std::to_wstring(u.total));
        SetAttribute(node.get(), L"repaired", std::to_wstring(u.repaired));
        SetAttribute(node.get(), L"unrepaired", std::to_wstring(u.unrepaired));
        for (const auto& path : u.imagePaths) {
            tk::ComPtr<IXMLDOMElement> img = CreateElement(doc, L"img");
            if (!img)
                continue;
            SetAttribute(img.get(), L"path", om::to_wide(path));
            // An identifier that cannot be computed (the file is gone) is written empty.
            SetAttribute(img.get(), L"cid", om::to_wide(cid_text(path)));
            AppendChild(node.get(), img.get());
        }
    }

    tk::Bstr text;
    if (FAILED(doc->get_xml(text.put())))
        return false;
    xml = text.str();
    return true;
}

} // namespace

bool BuildReportXml(const std::u16string& start, const std::vector<NodeUpdate>& updates, std::wstring& xml) {
    tk::ComPtr<IXMLDOMDocument> doc = CreateDocument();
    return doc && BuildReportXml(doc.get(), start, updates, xml);
}

RepairReport& RepairReport::Instance() {
    static RepairReport report;
    return report;
}

RepairReport::RepairReport() {
    idleTimer_ = ::SetTimer(nullptr, kIdleTimerId, kIdlePeriodMs, IdleTimerProc);
}

// Both are borrowed: the report keeps the bare values, and the handler must outlive the calls that
// use it.
void RepairReport::SetWindow(HWND window, RepairHandler* handler) {
    window_ = window;
    handler_ = handler;
}

// handler_ stays, so DropWindow and ForwardPending keep working; only the HelperExit messages of
// IdleCheck stop.
void RepairReport::ForgetWindow() {
    window_ = nullptr;
}

void RepairReport::StartReportTimer() {
    if (!reportTimer_)
        reportTimer_ = ::SetTimer(nullptr, kReportTimerId, kReportPeriodMs, ReportTimerProc);
}

void RepairReport::StopReportTimer() {
    if (reportTimer_) {
        ::KillTimer(nullptr, reportTimer_);
        reportTimer_ = 0;
    }
}

void RepairReport::StopIdleTimer() {
    if (idleTimer_) {
        ::KillTimer(nullptr, idleTimer_);
        idleTimer_ = 0;
    }
}

void RepairReport::Add(std::uint32_t tid, HWND window, std::uint64_t id) {
    StartReportTimer();
    ledger_.Add(tid, Id(window), id);
}

std::vector<HWND> RepairReport::Complete(std::uint64_t id, bool success, const std::wstring& path) {
    std::vector<HWND> windows;
    for (WindowId w : ledger_.Complete(id, success, om::to_u16(path)))
        windows.push_back(Hwnd(w));
    if (!windows.empty())
        StartReportTimer();
    return windows;
}

void RepairReport::RemovePending(HWND window, std::uint64_t id) {
    ledger_.RemovePending(Id(window), id);
}

void RepairReport::CountFailure(HWND window) {
    ledger_.CountFailure(Id(window));
}

void RepairReport::DropWindow(HWND window) {
    const auto released = ledger_.DropWindow(Id(window));
    if (!released.empty() && handler_)
        handler_->ReleaseItems(released.data(), static_cast<std::uint32_t>(released.size()));
}

void RepairReport::ForwardPending(HWND window) {
    // The ledger call runs even without a handler; each list it returns goes out as one batch.
    for (const auto& ids : ledger_.ForwardPending(Id(window)))
        if (handler_)
            handler_->ApplyToItems(ids.data(), static_cast<std::uint32_t>(ids.size()));
}

void RepairReport::IdleCheck() {
    if (ledger_.IdleCheck() != IdleAction::Shutdown)
        return;
    // The last pass is made here directly, since no timer tick is dispatched once the message loop
    // has ended.
    StopReportTimer();
    FlushReport();
    // window_ only decides whether the messages go out; each is addressed to a window from the
    // ledger. send_message waits for the answer, up to five seconds for a window that stalls.
    if (!ledger_.Empty() && window_) {
        for (WindowId w : ledger_.Windows()) {
            HelperExit bye;
            bye.destination = WireFromHwnd(Hwnd(w));
            send_message(&bye);
        }
    }
    ::PostQuitMessage(0);
    StopIdleTimer();
}

void RepairReport::FlushReport() {
    if (ledger_.Empty())
        return;
    om::win32::multiprocess::share_memory block;
    if (!block.open(kReportBlockName, kReportBlockSize, true, false))
        return;
    // A block smaller than the agreed size would make the writes below overrun the view.
    if (block.size() < kReportBlockSize) {
        block.close();
        return;
    }
    auto* data = static_cast<std::uint8_t*>(block.lock(kLockWaitMs));
    if (!data) {
        block.close();
        return;
    }
    if (data[0] != 0) { // the browser has not taken the previous report yet
        block.unlock();
        block.close();
        return;
    }
    tk::ComPtr<IXMLDOMDocument> doc = CreateDocument();
    if (!doc) { // records stay as they are for the next pass
        block.unlock();
        block.close();
        return;
    }
    // Copied out before anything is written, so each attempt below can start from the same text
    // although it shares the block with the result.
    const std::u16string start = ReportStartText(data, kReportBlockSize);
    // Results leave the ledger only once written. A document the block cannot take is tried again
    // with half its images, down to the counters alone; the rest waits for the next pass.
    std::size_t limit = SIZE_MAX;
    for (;;) {
        const auto updates = ledger_.PeekReportPass(limit);
        std::wstring xml;
        if (!BuildReportXml(doc.get(), start, updates, xml))
            break;
        if (WriteReportText(data, kReportBlockSize, om::to_u16(xml))) {
            // The same limit as in the peek, so that what leaves the ledger is what was just
            // written.
            ledger_.CommitReportPass(limit);
            break;
        }
        std::size_t images = 0;
        for (const auto& u : updates)
            images += u.imagePaths.size();
        if (images == 0)
            break;
        // With 9 images and no fit, the limits tried are 4, 2, 1 and 0, as long as each pass fills
        // its limit; a pass without images that still does not fit ends the loop uncommitted.
        limit = images / 2;
    }
    block.unlock();
    block.close();
}

} // namespace pixmend
