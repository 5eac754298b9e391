// Cookies from files in the "Netscape cookies.txt" format (one cookie per line, seven fields
// separated by tabs: domain, include-subdomains flag, path, secure flag, expiry in Unix seconds,
// name, value; "#" starts a comment except for the "#HttpOnly_" prefix). The files are outside
// input: lines that do not parse, or whose name or value could break the request header, are
// skipped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "components/tessary/web_url.h"

namespace tessary {

struct Cookie {
    std::string domain; // lower case, without a leading dot
    bool includeSubdomains = false;
    std::string path; // starts with '/'
    bool secure = false;
    int64_t expires = 0; // 0: a session cookie
    std::string name;
    std::string value;
};

// Bounds that keep a hostile folder from costing much.
inline constexpr size_t kMaxCookies = 20000;
inline constexpr size_t kMaxCookieHeader = 16 * 1024;

// Appends the cookies of one file to jar (up to kMaxCookies in all).
void ParseCookieFile(std::span<const uint8_t> bytes, std::vector<Cookie>& jar);

// The value of the Cookie header for a request to url at Unix time now: the matching, unexpired
// cookies, longer paths first, "name=value" joined with "; ". A cookie that appears again with the
// same domain, path and name replaces the earlier one. Empty when none match.
std::string CookieHeaderFor(const std::vector<Cookie>& jar, const WebUrl& url, int64_t now);

} // namespace tessary
