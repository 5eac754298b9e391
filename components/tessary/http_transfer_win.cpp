#include "components/tessary/http_transfer_win.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {
namespace {

std::wstring Widen(std::string_view ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

std::optional<std::string> QueryText(HINTERNET request, DWORD what) {
    std::string text(256, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = static_cast<DWORD>(text.size());
        if (::HttpQueryInfoA(request, what, text.data(), &size, nullptr)) {
            text.resize(size);
            return text;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > 64 * 1024)
            return std::nullopt;
        text.assign(size + 1, '\0');
    }
    return std::nullopt;
}

std::optional<uint64_t> ParseLength(const std::string& text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request and connection handles of one hop, used by this worker only.
class Hop {
  public:
    Hop() = default;
    ~Hop() {
        if (request_)
            ::InternetCloseHandle(request_);
        if (connect_)
            ::InternetCloseHandle(connect_);
    }
    Hop(const Hop&) = delete;
    Hop& operator=(const Hop&) = delete;

    HINTERNET Open(HINTERNET session, const WebUrl& url, LONG mode) {
        std::string host = url.host;
        if (!host.empty() && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        connect_ = ::InternetConnectW(session, Widen(host).c_str(), url.port, nullptr, nullptr,
                                      INTERNET_SERVICE_HTTP, 0, 0);
        if (!connect_)
            return nullptr;
        // No automatic redirects (each target is checked here), no stored cookies, no automatic
        // logon with the user's credentials to whatever host an address names, no dialogs.
        DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH |
                      INTERNET_FLAG_NO_UI | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_KEEP_CONNECTION | (url.secure ? INTERNET_FLAG_SECURE : 0);
        static const wchar_t* kImageTypes[] = {L"image/avif", L"image/webp", L"image/*", L"*/*;q=0.8",
                                               nullptr};
        static const wchar_t* kAnyTypes[] = {L"*/*", nullptr};
        request_ = ::HttpOpenRequestW(connect_, L"GET", Widen(url.path).c_str(), nullptr, nullptr,
                                      mode == kModeImage ? kImageTypes : kAnyTypes, flags, 0);
        return request_;
    }

  private:
    HINTERNET connect_ = nullptr;
    HINTERNET request_ = nullptr;
};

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
    bool Write(const uint8_t* data, DWORD size) {
        while (size > 0) {
            DWORD written = 0;
            if (!::WriteFile(file_, data, size, &written, nullptr) || written == 0)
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

TransferResult Transfer(HINTERNET session, const TransferJob& job, CookieFolders& cookies, FetchItem& item,
                        const std::function<void()>& receiving) {
    WebUrl url = job.url;
    for (int hop = 0;; ++hop) {
        if (item.Cancelled())
            return {};
        Hop connection;
        HINTERNET request = connection.Open(session, url, job.mode);
        if (!request)
            return {};

        std::string headers;
        if (auto referer = RefererFor(
                std::u16string_view(reinterpret_cast<const char16_t*>(job.page.data()), job.page.size()),
                url)) {
            headers += "Referer: " + *referer + "\r\n";
        }
        std::string cookie = cookies.HeaderFor(job.cookieFolder, url);
        if (!cookie.empty())
            headers += "Cookie: " + cookie + "\r\n";
        if (!::HttpSendRequestA(request, headers.empty() ? nullptr : headers.c_str(),
                                static_cast<DWORD>(headers.size()), nullptr, 0) ||
            item.Cancelled()) {
            return {};
        }
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                              nullptr)) {
            return {};
        }
        if (IsRedirect(status)) {
            if (hop >= kMaxRedirects)
                return {};
            auto location = QueryText(request, HTTP_QUERY_LOCATION);
            if (!location)
                return {};
            auto next = ResolveLocation(url, *location);
            if (!next)
                return {}; // another scheme (file:, ftp:, ...) or no address at all
            url = std::move(*next);
            continue;
        }
        if (status < 200 || status > 299)
            return {};

        std::optional<uint64_t> expected;
        if (auto length = QueryText(request, HTTP_QUERY_CONTENT_LENGTH)) {
            expected = ParseLength(*length);
            if (!expected || *expected > kMaxBodyBytes)
                return {};
        }
        if (job.mode == kModeImage) {
            auto type = QueryText(request, HTTP_QUERY_CONTENT_TYPE);
            if (type && !ContentTypeAllowsImage(*type))
                return {};
        }
        receiving();

        PartFile part(job.partPath);
        if (!part.ok())
            return {};
        std::vector<uint8_t> buffer(64 * 1024);
        std::vector<uint8_t> head;
        uint64_t total = 0;
        ImageKind kind = ImageKind::kNone;
        bool sniffed = false;
        for (;;) {
            // Ask what has arrived first: a read for a full buffer may wait until the buffer is full,
            // which keeps a cancelled slow transfer alive for long.
            DWORD available = 0;
            if (!::InternetQueryDataAvailable(request, &available, 0, 0) || item.Cancelled())
                return {};
            DWORD want = std::clamp<DWORD>(available, 1, static_cast<DWORD>(buffer.size()));
            DWORD got = 0;
            if (!::InternetReadFile(request, buffer.data(), want, &got))
                return {};
            if (item.Cancelled())
                return {};
            if (got == 0)
                break;
            total += got;
            if (total > kMaxBodyBytes || (expected && total > *expected))
                return {};
            if (!sniffed) {
                size_t take = std::min<size_t>(kSignatureBytes - head.size(), got);
                head.insert(head.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
                if (head.size() == kSignatureBytes) {
                    sniffed = true;
                    kind = SniffImage(head);
                    if (job.mode == kModeImage && kind == ImageKind::kNone)
                        return {};
                }
            }
            if (!part.Write(buffer.data(), got))
                return {};
        }
        // A body cut short (the connection dropped) is no complete file.
        if (expected && total != *expected)
            return {};
        if (!sniffed)
            kind = SniffImage(head);
        if (job.mode == kModeImage && kind == ImageKind::kNone)
            return {};
        if (!part.Close())
            return {};
        part.Keep();
        return {true, kind};
    }
}

} // namespace tessary
