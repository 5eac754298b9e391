// One fetch over the network core: the request with Referer and cookies, redirects followed by hand
// (each target checked like the first address), the status, type and size checks, and the body
// written to a partial file. Runs on a worker thread, which waits while the core's threads carry
// the connection; the item's cancel flag ends the wait within 100 ms.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "components/net/include/http_client.h"
#include "components/tessary/cookie_folder_win.h"
#include "components/tessary/fetch_item.h"
#include "components/tessary/image_signature.h"
#include "components/tessary/web_url.h"

namespace tessary {

// Bodies beyond this size fail: no image of a page is that large.
inline constexpr uint64_t kMaxBodyBytes = 32ull * 1024 * 1024;
inline constexpr int kMaxRedirects = 10;

struct TransferJob {
    WebUrl url;
    std::wstring page; // the page of the image, for the Referer; may be empty
    std::wstring cookieFolder;
    LONG mode = kModeAny;
    std::wstring partPath; // written while the body arrives; deleted on failure
};

struct TransferResult {
    bool ok = false;
    ImageKind kind = ImageKind::kNone;
};

// receiving is called once, when the response was accepted and its body starts to arrive.
TransferResult Transfer(net::HttpClient& client, const TransferJob& job, CookieFolders& cookies,
                        FetchItem& item, const std::function<void()>& receiving);

} // namespace tessary
