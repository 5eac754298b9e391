/*
 * Drives one HTTP exchange per hop from request to finished file. Request sends the headers for
 * the current address, and OnHead either moves to the next hop or accepts the response. ReadMore
 * then pulls pieces through OnBody into Store until Complete names the file and reports success;
 * errors go to Fail. lock_ guards what Cancel and the handlers share (the exchange, the hop number
 * and the flags), while the address, counters and body buffers rely on one handler running at a
 * time. Aborts and callbacks happen outside lock_, since they may lead back into code that takes
 * it.
 */
#include "components/tessary/http_transfer_win.h"

#include <algorithm>
#include <utility>

namespace tessary {
namespace {

constexpr char kUserAgent[] = "Mozilla/5.0 (Windows NT 6.1) Tessary/1.0";

// An IPv6 literal loses its brackets, so "[::1]" becomes "::1". An empty path becomes "/", because
// a request line needs a target.
net::Url ToNetUrl(const WebUrl& url) {
    net::Url out;
    out.secure = url.secure;
    out.host = url.host;
    if (!out.host.empty() && out.host.front() == '[')
        out.host = out.host.substr(1, out.host.size() - 2);
    out.port = url.port;
    out.target = url.path.empty() ? "/" : url.path;
    return out;
}

// WriteFile takes a 32-bit count, so a call writes at most 1 GiB and the loop goes on from there.
// A call that succeeds but writes nothing counts as failure, or the loop would not end. A size of
// zero returns true without touching the file.
bool WriteAll(HANDLE file, const uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!::WriteFile(file, data, want, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Share mode 0 keeps others from opening the file while the handle is open, so it must be closed
// before a rename or delete. An existing file of that name is truncated.
HANDLE CreateNew(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

} // namespace

// url_ is copied from job_, not from the parameter, which has been moved from by then. This needs
// job_ declared before url_ in the class.
Transfer::Transfer(std::shared_ptr<net::HttpClient> client, TransferJob job, CookieFolders& cookies,
                   Receiving receiving, Done done)
    : client_(std::move(client)), job_(std::move(job)), cookies_(cookies), receiving_(std::move(receiving)),
      done_(std::move(done)), url_(job_.url) {}

Transfer::~Transfer() {
    if (part_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(part_);
        ::DeleteFileW((job_.folder + job_.base + L".part").c_str());
    }
}

// Request calls shared_from_this, which works only once a shared_ptr owns the object, so it can't
// be called from the constructor. The done handler may run before this returns.
std::shared_ptr<Transfer> Transfer::Start(std::shared_ptr<net::HttpClient> client, TransferJob job,
                                          CookieFolders& cookies, Receiving receiving, Done done) {
    auto transfer = std::make_shared<Transfer>(std::move(client), std::move(job), cookies,
                                               std::move(receiving), std::move(done));
    transfer->Request();
    return transfer;
}

void Transfer::Cancel() {
    std::shared_ptr<net::HttpExchange> exchange;
    {
        // The flag is set even when no exchange is stored yet: Request reads it after starting one
        // and aborts that exchange itself.
        std::lock_guard hold(lock_);
        cancelled_ = true;
        exchange = exchange_;
    }
    if (exchange)
        exchange->Abort(); // its pending handler runs with kCancelled
}

bool Transfer::Cancelled() {
    std::lock_guard hold(lock_);
    return cancelled_;
}

void Transfer::Request() {
    if (Cancelled())
        return Fail();
    net::Request request;
    request.url = ToNetUrl(url_);
    request.headers.push_back({"User-Agent", kUserAgent});
    request.headers.push_back(
        {"Accept", job_.mode == kModeImage ? "image/avif,image/webp,image/*,*/*;q=0.8" : "*/*"});
    if (auto referer = RefererFor(
            std::u16string_view(reinterpret_cast<const char16_t*>(job_.page.data()), job_.page.size()),
            url_)) {
        request.headers.push_back({"Referer", *referer});
    }
    // Worked out from url_ rather than job_.url, so after a redirect the cookies are those for the
    // new address.
    std::string cookie = cookies_.HeaderFor(job_.cookieFolder, url_);
    if (!cookie.empty())
        request.headers.push_back({"Cookie", cookie});
    int hop;
    {
        std::lock_guard hold(lock_);
        hop = hop_;
    }
    auto self = shared_from_this();
    // The handler carries its hop number because it may run before this call returns. If hop 0
    // redirects at once, the nested Request stores the exchange of hop 1; back here hop_ is 1, not
    // 0, and the older exchange must not overwrite it.
    auto exchange =
        client_->Start(std::move(request), [self, hop](net::NetError error, const net::ResponseHead* head) {
            self->OnHead(hop, error, head);
        });
    bool cancelled;
    bool read = false;
    {
        std::lock_guard hold(lock_);
        // The head handler may have run already (and moved on to the next hop, or left the body
        // for this thread to read).
        if (hop_ == hop && !finished_) {
            exchange_ = exchange;
            read = std::exchange(bodyWaits_, false);
        }
        cancelled = cancelled_;
    }
    if (cancelled)
        exchange->Abort();
    if (read)
        ReadMore();
}

void Transfer::OnHead(int hop, net::NetError error, const net::ResponseHead* head) {
    if (error != net::NetError::kNone || !head || Cancelled())
        return Fail();
    if (net::IsRedirectStatus(head->status)) {
        // Hops count from 0, so with a limit of 10 the redirect met at hop 9 is still followed and
        // one met at hop 10 fails: eleven requests at most.
        if (hop >= kMaxRedirects)
            return Fail();
        const std::string* location = head->Find("location");
        if (!location)
            return Fail();
        auto next = ResolveLocation(url_, *location);
        if (!next)
            return Fail(); // another scheme (file:, ftp:, ...) or no address at all
        url_ = std::move(*next);
        std::shared_ptr<net::HttpExchange> dropped;
        {
            std::lock_guard hold(lock_);
            ++hop_;
            dropped = std::move(exchange_); // its connection closes: the body was not read
        }
        return Request();
    }
    if (head->status < 200 || head->status > 299)
        return Fail();
    // A declared length over the limit fails before any body is read. Without one, expected_ stays
    // empty and OnBody's running total enforces the limit.
    if (head->framing == net::BodyFraming::kLength) {
        expected_ = head->contentLength;
        if (*expected_ > kMaxBodyBytes)
            return Fail();
    }
    if (job_.mode == kModeImage) {
        // A missing content type is let through; the signature check on the body decides then.
        const std::string* type = head->Find("content-type");
        if (type && !ContentTypeAllowsImage(*type))
            return Fail();
    }
    // Reserves no more than Store will keep in memory: a declared 5 MiB reserves 1 MiB, as the
    // rest goes to the partial file.
    if (expected_)
        memory_.reserve(static_cast<size_t>(std::min<uint64_t>(*expected_, kMemoryBodyBytes)));
    receiving_();
    {
        std::lock_guard hold(lock_);
        if (!exchange_) {
            bodyWaits_ = true; // the head came before Start returned: Request reads on
            return;
        }
    }
    ReadMore();
}

// Body pieces that are buffered already come back inside ReadBody; the loop takes them here
// instead of nesting one call per piece.
void Transfer::ReadMore() {
    std::shared_ptr<net::HttpExchange> exchange;
    {
        std::lock_guard hold(lock_);
        exchange = exchange_;
    }
    if (!exchange)
        return Fail();
    auto self = shared_from_this();
    for (;;) {
        reading_ = kCalling;
        exchange->ReadBody([self](net::NetError error, std::span<const uint8_t> data, bool end) {
            if (!self->OnBody(error, data, end))
                return;
            int calling = kCalling;
            if (!self->reading_.compare_exchange_strong(calling, kAgain))
                self->ReadMore(); // we run on a core thread, after ReadBody returned
        });
        int calling = kCalling;
        if (reading_.compare_exchange_strong(calling, kIdle))
            return; // the handler comes later, on a core thread
        if (reading_.load() != kAgain)
            return;
    }
}

// Returns false once the transfer has ended, by success or failure, and no further read may
// follow. The size check comes before Store, so bytes past the limit are not kept.
bool Transfer::OnBody(net::NetError error, std::span<const uint8_t> data, bool end) {
    // The core ends the body only where its framing says (length, last chunk, or a clean close);
    // anything else is an error here.
    if (error != net::NetError::kNone || Cancelled()) {
        Fail();
        return false;
    }
    total_ += data.size();
    if (total_ > kMaxBodyBytes) {
        Fail();
        return false;
    }
    if (!sniffed_ && !data.empty()) {
        // The signature may be spread over several small pieces, so its bytes are gathered until
        // there are enough to judge. In image mode a wrong signature fails before this piece is
        // stored.
        size_t take = std::min<size_t>(kSignatureBytes - head8_.size(), data.size());
        head8_.insert(head8_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        if (head8_.size() == kSignatureBytes) {
            sniffed_ = true;
            kind_ = SniffImage(head8_);
            if (job_.mode == kModeImage && kind_ == ImageKind::kNone) {
                Fail();
                return false;
            }
        }
    }
    if (!Store(data)) {
        Fail();
        return false;
    }
    if (!end)
        return true;
    Complete();
    return false;
}

// Exactly 1,048,576 bytes still stay in memory; one more opens the partial file. What was held is
// written first to keep the byte order, and from then on each piece goes straight to the file.
bool Transfer::Store(std::span<const uint8_t> data) {
    if (part_ == INVALID_HANDLE_VALUE && memory_.size() + data.size() <= kMemoryBodyBytes) {
        memory_.insert(memory_.end(), data.begin(), data.end());
        return true;
    }
    if (part_ == INVALID_HANDLE_VALUE) {
        part_ = CreateNew(job_.folder + job_.base + L".part");
        if (part_ == INVALID_HANDLE_VALUE || !WriteAll(part_, memory_.data(), memory_.size()))
            return false;
        memory_ = {};
    }
    return WriteAll(part_, data.data(), data.size());
}

void Transfer::Complete() {
    if (expected_ && total_ != *expected_)
        return Fail();
    // A body shorter than the signature was never judged in OnBody, so it is judged here on the
    // bytes there are.
    if (!sniffed_)
        kind_ = SniffImage(head8_);
    if (job_.mode == kModeImage && kind_ == ImageKind::kNone)
        return Fail();
    std::wstring name = job_.base;
    // The extension follows the detected kind, not the address or the content type.
    for (const char* c = ExtensionFor(kind_); *c; ++c)
        name += static_cast<wchar_t>(*c);
    const std::wstring path = job_.folder + name;
    if (part_ != INVALID_HANDLE_VALUE) {
        const std::wstring partPath = job_.folder + job_.base + L".part";
        // The handle must be closed before the rename, because it was opened without sharing.
        // part_ is then cleared so that Fail and the destructor don't close it again, which is why
        // this branch deletes the partial file itself.
        bool closed = ::CloseHandle(part_) != FALSE;
        part_ = INVALID_HANDLE_VALUE;
        if (!closed || !::MoveFileExW(partPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            ::DeleteFileW(partPath.c_str());
            return Fail();
        }
    } else {
        HANDLE file = CreateNew(path);
        if (file == INVALID_HANDLE_VALUE)
            return Fail();
        bool written = WriteAll(file, memory_.data(), memory_.size());
        // CloseHandle stands first in the condition so that the handle is closed even when the
        // write failed; the delete below needs that.
        if (!(::CloseHandle(file) != FALSE && written)) {
            ::DeleteFileW(path.c_str());
            return Fail();
        }
    }
    memory_ = {};
    {
        // From here a Cancel finds no exchange to abort, and the result stays a success.
        std::lock_guard hold(lock_);
        finished_ = true;
        exchange_.reset();
    }
    TransferResult result{true, kind_, name};
    auto done = std::move(done_);
    done(result);
}

// The first call wins. finished_ is set before Abort because the abort may run the pending
// handler, which ends up here again and must return without a second report.
void Transfer::Fail() {
    std::shared_ptr<net::HttpExchange> exchange;
    {
        std::lock_guard hold(lock_);
        if (finished_)
            return;
        finished_ = true;
        exchange = std::move(exchange_);
    }
    if (exchange)
        exchange->Abort();
    if (part_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(part_);
        part_ = INVALID_HANDLE_VALUE;
        ::DeleteFileW((job_.folder + job_.base + L".part").c_str());
    }
    memory_ = {};
    // Moved to a local so that whatever the handler holds is let go when this returns, not when
    // the last reference to the transfer goes.
    auto done = std::move(done_);
    done(TransferResult{});
}

} // namespace tessary
