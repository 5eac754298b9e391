// One fetch over the network core, driven by its completion threads: the request with Referer and
// cookies, redirects followed by hand (each target checked like the first address), the status,
// type and size checks, and the body kept in memory (or, when large, in a partial file) until it is
// complete and checked, then written under its final name. No thread waits for it; Cancel() ends
// it within milliseconds whatever the server does.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "components/net/include/http_client.h"
#include "components/tessary/cookie_folder_win.h"
#include "components/tessary/fetch_item.h"
#include "components/tessary/image_signature.h"
#include "components/tessary/web_url.h"

namespace tessary {

// Bodies beyond this size fail: no image of a page is that large.
inline constexpr uint64_t kMaxBodyBytes = 32ull * 1024 * 1024;
inline constexpr int kMaxRedirects = 10;
// Bodies up to this size stay in memory until complete: one file written, none renamed.
inline constexpr size_t kMemoryBodyBytes = 1024 * 1024;

struct TransferJob {
    WebUrl url;
    std::wstring page; // the page of the image, for the Referer; may be empty
    std::wstring cookieFolder;
    LONG mode = kModeAny;
    std::wstring folder; // where the file goes, ends with '\'
    std::wstring base;   // its name without extension; a large body is written to base + ".part" first
};

struct TransferResult {
    bool ok = false;
    ImageKind kind = ImageKind::kNone;
    std::wstring name; // the file written in the job's folder
};

class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    using Receiving = std::function<void()>; // the response was accepted; its body starts
    using Done = std::function<void(const TransferResult&)>;

    // Handlers run on the core's threads (or at once on the caller's, for a request that cannot
    // start); done runs exactly once, after which nothing of the job is left but its file.
    static std::shared_ptr<Transfer> Start(std::shared_ptr<net::HttpClient> client, TransferJob job,
                                           CookieFolders& cookies, Receiving receiving, Done done);
    void Cancel(); // any thread

    Transfer(std::shared_ptr<net::HttpClient> client, TransferJob job, CookieFolders& cookies,
             Receiving receiving, Done done);
    ~Transfer();

  private:
    void Request();
    void OnHead(int hop, net::NetError error, const net::ResponseHead* head);
    void ReadMore();
    bool OnBody(net::NetError error, std::span<const uint8_t> data, bool end); // true: read on
    bool Store(std::span<const uint8_t> data);
    void Complete();
    void Fail();
    bool Cancelled();

    std::shared_ptr<net::HttpClient> client_;
    TransferJob job_;
    CookieFolders& cookies_;
    Receiving receiving_;
    Done done_;

    std::mutex lock_;
    std::shared_ptr<net::HttpExchange> exchange_;
    int hop_ = 0;
    bool cancelled_ = false;
    bool finished_ = false;
    bool bodyWaits_ = false;

    // Read by one handler at a time.
    enum ReadState { kIdle, kCalling, kAgain };
    std::atomic<int> reading_{kIdle};
    WebUrl url_;
    std::optional<uint64_t> expected_;
    uint64_t total_ = 0;
    std::vector<uint8_t> memory_;
    std::vector<uint8_t> head8_;
    bool sniffed_ = false;
    ImageKind kind_ = ImageKind::kNone;
    HANDLE part_ = INVALID_HANDLE_VALUE;
};

} // namespace tessary
