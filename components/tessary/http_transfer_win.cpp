#include "components/tessary/http_transfer_win.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tessary {
namespace {

constexpr char kUserAgent[] = "Mozilla/5.0 (Windows NT 6.1) Tessary/1.0";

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

class PartFile {
  public:
    explicit PartFile(const std::wstring& path) : path_(path) {
        file_ = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    }
    ~PartFile() {
        Close();
        if (!keep_)
            ::DeleteFileW(path_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool ok() const { return file_ != INVALID_HANDLE_VALUE; }
    bool Write(const uint8_t* data, size_t size) {
        while (size > 0) {
            DWORD written = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            if (!::WriteFile(file_, data, want, &written, nullptr) || written == 0)
                return false;
            data += written;
            size -= written;
        }
        return true;
    }
    bool Close() {
        if (file_ == INVALID_HANDLE_VALUE)
            return true;
        bool closed = ::CloseHandle(file_) != FALSE;
        file_ = INVALID_HANDLE_VALUE;
        return closed;
    }
    void Keep() { keep_ = true; }

  private:
    std::wstring path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool keep_ = false;
};

} // namespace

TransferResult Transfer(net::HttpClient& client, const TransferJob& job, CookieFolders& cookies,
                        FetchItem& item, const std::function<void()>& receiving) {
    WebUrl url = job.url;
    for (int hop = 0;; ++hop) {
        if (item.Cancelled())
            return {};
        net::Request request;
        request.url = ToNetUrl(url);
        request.headers.push_back({"User-Agent", kUserAgent});
        request.headers.push_back(
            {"Accept", job.mode == kModeImage ? "image/avif,image/webp,image/*,*/*;q=0.8" : "*/*"});
        if (auto referer = RefererFor(
                std::u16string_view(reinterpret_cast<const char16_t*>(job.page.data()), job.page.size()),
                url)) {
            request.headers.push_back({"Referer", *referer});
        }
        std::string cookie = cookies.HeaderFor(job.cookieFolder, url);
        if (!cookie.empty())
            request.headers.push_back({"Cookie", cookie});
        net::HttpCall call(client, std::move(request));
        call.SetCancelCheck([&item] { return item.Cancelled(); });
        if (call.Open() != net::NetError::kNone || item.Cancelled())
            return {};
        const net::ResponseHead& head = call.Head();
        if (net::IsRedirectStatus(head.status)) {
            if (hop >= kMaxRedirects)
                return {};
            const std::string* location = head.Find("location");
            if (!location)
                return {};
            auto next = ResolveLocation(url, *location);
            if (!next)
                return {}; // another scheme (file:, ftp:, ...) or no address at all
            url = std::move(*next);
            continue; // the call's end drops its connection unless its body was read
        }
        if (head.status < 200 || head.status > 299)
            return {};

        std::optional<uint64_t> expected;
        if (head.framing == net::BodyFraming::kLength) {
            expected = head.contentLength;
            if (*expected > kMaxBodyBytes)
                return {};
        }
        if (job.mode == kModeImage) {
            const std::string* type = head.Find("content-type");
            if (type && !ContentTypeAllowsImage(*type))
                return {};
        }
        receiving();

        PartFile part(job.partPath);
        if (!part.ok())
            return {};
        std::string piece;
        std::vector<uint8_t> head8;
        uint64_t total = 0;
        ImageKind kind = ImageKind::kNone;
        bool sniffed = false;
        // The core ends the body only where its framing says (length, last chunk, or a clean
        // close); anything else is an error here.
        for (bool end = false; !end;) {
            if (call.Read(piece, end) != net::NetError::kNone || item.Cancelled())
                return {};
            total += piece.size();
            if (total > kMaxBodyBytes)
                return {};
            if (!sniffed && !piece.empty()) {
                size_t take = std::min<size_t>(kSignatureBytes - head8.size(), piece.size());
                head8.insert(head8.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
                if (head8.size() == kSignatureBytes) {
                    sniffed = true;
                    kind = SniffImage(head8);
                    if (job.mode == kModeImage && kind == ImageKind::kNone)
                        return {};
                }
            }
            if (!part.Write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()))
                return {};
        }
        if (expected && total != *expected)
            return {};
        if (!sniffed)
            kind = SniffImage(head8);
        if (job.mode == kModeImage && kind == ImageKind::kNone)
            return {};
        if (!part.Close())
            return {};
        part.Keep();
        return {true, kind};
    }
}

} // namespace tessary
