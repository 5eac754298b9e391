/*
 * Turns link text into checked fields: parse_web_link for http, https and ftp, parse_ed2k_link for
 * eD2k file links. Both trim the text, refuse more than 8192 characters and return nullopt when a
 * required piece is malformed; optional eD2k hashes that do not hold up are just left out. File
 * names from either kind take the same path: UTF-8 bytes, percent-decoding, decoding to text, then
 * make_safe_file_name.
 */
#include "components/haulcore/core/links.h"

#include "common/text.h"
#include "components/haulcore/core/ed2k_hash.h"
#include "components/haulcore/core/names.h"

namespace haul {
namespace {

char16_t Lower(char16_t c) {
    // Folds ASCII letters only, so other characters in a host stay as written.
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

std::u16string LowerAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        c = Lower(c);
    return out;
}

bool IsHostChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'.' || c == u'_' || c >= 0x80;
}

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::string NarrowAscii(std::u16string_view s) {
    // Non-ASCII characters in a link are taken as UTF-8 before percent-decoding.
    return om::utf16_to_utf8(s);
}

} // namespace

uint16_t WebLink::EffectivePort() const {
    if (port)
        return port;
    if (scheme == u"https")
        return 443;
    if (scheme == u"ftp")
        return 21;
    return 80;
}

std::u16string WebLink::Canonical() const {
    std::u16string out = scheme + u"://";
    if (!userInfo.empty())
        out += userInfo + u"@";
    out += host;
    if (port) {
        std::string p = std::to_string(port);
        out += u":" + std::u16string(p.begin(), p.end());
    }
    out += path;
    // Tests the flag and not the text, so a bare "?" at the end of a link survives.
    if (hasQuery)
        out += u"?" + query;
    return out;
}

bool is_followable_scheme(std::u16string_view scheme) {
    std::u16string s = LowerAscii(scheme);
    return s == u"http" || s == u"https" || s == u"ftp";
}

std::optional<WebLink> parse_web_link(std::u16string_view text) {
    std::u16string_view link = om::trim(text);
    if (link.empty() || link.size() > 8192)
        return std::nullopt;
    // Runs after the trim, so it refuses spaces, line breaks and other control characters inside
    // the link.
    for (char16_t c : link)
        if (c <= 0x20 || c == 0x7F)
            return std::nullopt;
    size_t colon = link.find(u"://");
    if (colon == std::u16string_view::npos)
        return std::nullopt;
    WebLink out;
    out.scheme = LowerAscii(link.substr(0, colon));
    if (!is_followable_scheme(out.scheme))
        return std::nullopt;
    std::u16string_view rest = link.substr(colon + 3);
    // The fragment goes first; a "/", "?" or "@" inside it then cannot disturb the splits below.
    size_t hash = rest.find(u'#');
    if (hash != std::u16string_view::npos)
        rest = rest.substr(0, hash);
    size_t authEnd = rest.find_first_of(u"/?");
    std::u16string_view authority = rest.substr(0, authEnd);
    std::u16string_view tail = authEnd == std::u16string_view::npos ? u"" : rest.substr(authEnd);
    // Browsers treat a backslash as a slash in such links, so programs could disagree about where
    // the host ends; the link is refused.
    if (authority.find(u'\\') != std::u16string_view::npos)
        return std::nullopt;
    // The last "@" separates, so "u@v@host" has user info "u@v" and host "host".
    size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) {
        out.userInfo = std::u16string(authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    std::u16string_view hostPart = authority, portPart;
    if (!authority.empty() && authority.front() == u'[') {
        size_t close = authority.find(u']');
        // The bracket must close around at least two characters; "[::]", the shortest address, has
        // it at index 3.
        if (close == std::u16string_view::npos || close < 3)
            return std::nullopt;
        for (char16_t c : authority.substr(1, close - 1))
            if (!IsHexDigit(c) && c != u':' && c != u'.')
                return std::nullopt;
        // The brackets stay part of the host, which lets Canonical() put a port after it without
        // ambiguity.
        hostPart = authority.substr(0, close + 1);
        std::u16string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != u':')
                return std::nullopt;
            portPart = after.substr(1);
            if (portPart.empty())
                return std::nullopt;
        }
    } else {
        // With several colons only the last is split off; the others stay in the host and fail
        // IsHostChar, so an IPv6 address without brackets is refused.
        size_t pc = authority.rfind(u':');
        if (pc != std::u16string_view::npos) {
            hostPart = authority.substr(0, pc);
            portPart = authority.substr(pc + 1);
            if (portPart.empty())
                return std::nullopt;
        }
        if (hostPart.empty())
            return std::nullopt;
        for (char16_t c : hostPart)
            if (!IsHostChar(c))
                return std::nullopt;
        if (hostPart.front() == u'.' || hostPart.find(u"..") != std::u16string_view::npos)
            return std::nullopt;
    }
    if (!portPart.empty()) {
        // Five digits keep the sum at 99,999 or less, so it cannot overflow before the range test.
        // Zero is refused because port 0 in WebLink means that none was given.
        if (portPart.size() > 5)
            return std::nullopt;
        uint32_t p = 0;
        for (char16_t c : portPart) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            p = p * 10 + (c - u'0');
        }
        if (p == 0 || p > 65535)
            return std::nullopt;
        out.port = static_cast<uint16_t>(p);
    }
    out.host = LowerAscii(hostPart);
    size_t q = tail.find(u'?');
    std::u16string_view path = tail.substr(0, q);
    if (q != std::u16string_view::npos) {
        out.hasQuery = true;
        out.query = std::u16string(tail.substr(q + 1));
    }
    out.path = path.empty() ? u"/" : std::u16string(path);
    return out;
}

std::u16string file_name_from_link(const WebLink& link) {
    size_t slash = link.path.rfind(u'/');
    // A path without a slash gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    std::u16string_view last = std::u16string_view(link.path).substr(slash + 1);
    if (last.empty())
        return {};
    // FTP paths may carry ";type=i".
    if (link.scheme == u"ftp")
        last = last.substr(0, last.find(u';'));
    // Decoding comes after the split at "/", so an encoded slash does not shorten the name but
    // reaches make_safe_file_name as part of it.
    std::u16string decoded = decode_utf8_or_latin1(percent_decode(NarrowAscii(last)));
    return make_safe_file_name(decoded);
}

std::optional<Ed2kLink> parse_ed2k_link(std::u16string_view text) {
    std::u16string_view link = om::trim(text);
    if (link.size() > 8192)
        return std::nullopt;
    constexpr std::u16string_view kPrefix = u"ed2k://|file|";
    if (link.size() < kPrefix.size() || LowerAscii(link.substr(0, kPrefix.size())) != kPrefix)
        return std::nullopt;
    std::u16string_view rest = link.substr(kPrefix.size());
    // Fields: name | size | hash | [extras |] /
    std::u16string_view fields[3];
    for (auto& f : fields) {
        size_t bar = rest.find(u'|');
        if (bar == std::u16string_view::npos)
            return std::nullopt;
        f = rest.substr(0, bar);
        rest = rest.substr(bar + 1);
    }
    // What follows the hash is optional "key=value|" fields and then "/" closing the link.
    std::u16string_view partField, rootField;
    // Unknown fields are skipped, and a repeated "p=" or "h=" replaces the earlier one. Each field
    // needs its closing bar.
    while (!rest.empty() && rest.front() != u'/') {
        size_t bar = rest.find(u'|');
        if (bar == std::u16string_view::npos)
            return std::nullopt;
        std::u16string_view field = rest.substr(0, bar);
        if (field.substr(0, 2) == u"p=")
            partField = field.substr(2);
        else if (field.substr(0, 2) == u"h=")
            rootField = field.substr(2);
        rest = rest.substr(bar + 1);
    }
    if (rest.empty())
        return std::nullopt;
    rest = rest.substr(1);
    Ed2kLink out;
    if (!rest.empty()) {
        // "|sources,host:port,host:port|/"
        constexpr std::u16string_view kSources = u"|sources,";
        // The extra 2 in the length test keeps the prefix and the closing "|/" from sharing
        // characters.
        if (rest.size() < kSources.size() + 2 || LowerAscii(rest.substr(0, kSources.size())) != kSources ||
            rest.substr(rest.size() - 2) != u"|/")
            return std::nullopt;
        std::u16string_view list = rest.substr(kSources.size(), rest.size() - kSources.size() - 2);
        while (!list.empty()) {
            size_t comma = list.find(u',');
            std::u16string_view item = list.substr(0, comma);
            list = comma == std::u16string_view::npos ? std::u16string_view() : list.substr(comma + 1);
            size_t colon = item.rfind(u':');
            // Needs a host before the colon and one to five digits after it, which also keeps the
            // port sum small. One bad source refuses the whole link.
            if (colon == std::u16string_view::npos || colon == 0 || colon + 1 == item.size() ||
                item.size() - colon > 6)
                return std::nullopt;
            uint32_t port = 0;
            for (char16_t c : item.substr(colon + 1)) {
                if (c < u'0' || c > u'9')
                    return std::nullopt;
                port = port * 10 + (c - u'0');
            }
            std::u16string_view host = item.substr(0, colon);
            bool hostOk = true;
            for (char16_t c : host)
                hostOk = hostOk && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                    (c >= u'0' && c <= u'9') || c == u'.' || c == u'-');
            if (port == 0 || port > 65535 || !hostOk || host.size() > 253)
                return std::nullopt;
            // Sources past the 64th are still checked but no longer stored.
            if (out.sources.size() < 64)
                out.sources.push_back({LowerAscii(host), static_cast<uint16_t>(port)});
        }
    }
    for (char16_t c : fields[0])
        if (c < 0x20)
            return std::nullopt;
    out.name = make_safe_file_name(decode_utf8_or_latin1(percent_decode(NarrowAscii(fields[0]))));
    if (out.name.empty())
        return std::nullopt;
    std::u16string_view size = fields[1];
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits int64_t, so the sum below
    // cannot overflow.
    if (size.empty() || size.size() > 18)
        return std::nullopt;
    int64_t n = 0;
    for (char16_t c : size) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c - u'0');
    }
    if (n <= 0)
        return std::nullopt;
    out.size = n;
    if (fields[2].size() != 32)
        return std::nullopt;
    for (char16_t c : fields[2]) {
        if (!IsHexDigit(c))
            return std::nullopt;
        out.hash.push_back((c >= u'a' && c <= u'f') ? static_cast<char16_t>(c - 32) : c);
    }
    // Part hashes are only worth keeping when they agree with the file hash.
    if (!partField.empty()) {
        std::vector<Md4Digest> parts;
        bool ok = true;
        while (ok && !partField.empty()) {
            size_t colon = partField.find(u':');
            Md4Digest d{};
            // The count limit stops the loop early on an overlong list: 20,000,000 bytes allow 3
            // hashes, and a fourth clears `ok`. The link itself stays valid; it just carries no
            // part hashes.
            ok = Md4FromHex(NarrowAscii(partField.substr(0, colon)), d) && parts.size() < Ed2kHashCount(n);
            parts.push_back(d);
            partField =
                colon == std::u16string_view::npos ? std::u16string_view() : partField.substr(colon + 1);
        }
        Md4Digest fileHash{}, linkHash{};
        if (ok && Ed2kFileHashFromParts(n, parts, fileHash) && Md4FromHex(NarrowAscii(out.hash), linkHash) &&
            fileHash == linkHash)
            out.partHashes = std::move(parts);
    }
    if (rootField.size() == 32) {
        std::u16string root;
        for (char16_t c : rootField) {
            char16_t u = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
            // Keeps only the base32 alphabet, 32 characters for 160 bits. A character outside it
            // is dropped, which leaves the text short, and rootHash then stays unset.
            if ((u >= u'A' && u <= u'Z') || (u >= u'2' && u <= u'7'))
                root.push_back(u);
        }
        if (root.size() == 32)
            out.rootHash = root;
    }
    return out;
}

} // namespace haul
