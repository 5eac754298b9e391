// Links the engine accepts: web links (http, https, ftp) and eD2k file links.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/core/md4.h"

namespace haul {

struct WebLink {
    std::u16string scheme;   // "http", "https" or "ftp", lower case
    std::u16string userInfo; // as written, still percent-encoded; empty when absent
    std::u16string host;     // lower case; IPv6 literals keep their brackets
    uint16_t port = 0;       // 0 when the link names none
    std::u16string path;     // starts with '/', still percent-encoded
    std::u16string query;    // without '?'; empty when absent
    bool hasQuery = false;

    uint16_t EffectivePort() const;
    std::u16string Canonical() const; // scheme://[user@]host[:port]/path[?query], no fragment
};

// Null when the text is not an absolute http, https or ftp link with a usable host. White space
// around the link is ignored; white space or control characters inside it reject it.
std::optional<WebLink> parse_web_link(std::u16string_view link);

// The name a link's last path element proposes: percent-decoded (UTF-8, else ISO-8859-1) and made
// safe. Empty when the path ends in '/' or nothing usable is left.
std::u16string file_name_from_link(const WebLink& link);

// Redirect targets we follow.
bool is_followable_scheme(std::u16string_view scheme);

struct Ed2kLinkSource {
    std::u16string host; // an address or a name, as written
    uint16_t port = 0;   // > 0
};

struct Ed2kLink {
    std::u16string name; // decoded and made safe, never empty
    int64_t size = 0;    // > 0
    std::u16string hash; // 32 upper-case hex digits
    // "p=": the part hashes, kept only when they give the link's hash for its size.
    std::vector<Md4Digest> partHashes;
    std::u16string rootHash;             // "h=": 32 upper-case base-32 digits; empty when absent or malformed
    std::vector<Ed2kLinkSource> sources; // "|sources,host:port,...|" after the link
};

// ed2k://|file|name|size|hash|/ with optional extra fields after the hash and an optional
// source list after the closing '/'; null otherwise.
std::optional<Ed2kLink> parse_ed2k_link(std::u16string_view link);

} // namespace haul
