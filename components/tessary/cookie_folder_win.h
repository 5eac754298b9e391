// The cookie folders of the items: every file in the folder is read as a "Netscape cookies.txt"
// file. Parsed folders are kept and read again only when their files changed. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/tessary/cookie_jar.h"
#include "components/tessary/web_url.h"

namespace tessary {

class CookieFolders {
  public:
    // Files considered per folder, and the largest file read.
    static constexpr size_t kMaxFiles = 64;
    static constexpr uint64_t kMaxFileBytes = 4 * 1024 * 1024;

    // The Cookie header value for a request to url; empty when the folder is missing, empty, or
    // has no matching cookie.
    std::string HeaderFor(const std::wstring& folder, const WebUrl& url);

  private:
    struct Loaded {
        std::wstring signature; // names, sizes and times of the files read
        std::vector<Cookie> jar;
        uint64_t checkedAt = 0; // tick count of the last look at the folder
    };
    const std::vector<Cookie>& Load(const std::wstring& folder);

    std::mutex lock_;
    std::unordered_map<std::wstring, Loaded> folders_;
};

} // namespace tessary
