/*
 * Turns names proposed by outside sources into single file name elements and finds a free variant
 * when one is taken. Raw bytes are first percent-decoded where that applies, then read as UTF-8 or
 * ISO-8859-1, and the resulting UTF-16 text goes through make_safe_file_name. That function
 * filters characters, trims, shortens and finally guards against device names, in that order,
 * because each step can expose a case the next one handles. The header parser ends in the same
 * function, while unique_file_name expects a name that has already passed through it.
 */
#include "components/haulcore/core/names.h"

#include <array>
#include <cstdint>

#include "common/text.h"

namespace haul {
namespace {

bool IsDropped(char16_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
        return true;
    // Bidi embeddings, overrides and isolates, marks; they let a name show another extension.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
        c == 0x061C)
        return true;
    // U+FEFF is the byte order mark, which would sit invisibly inside a name.
    return c == 0xFEFF;
}

bool IsReplaced(char16_t c) {
    switch (c) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool IsReservedDevice(std::u16string_view name) {
    // Windows ignores everything from the first dot, and spaces before it.
    size_t dot = name.find(u'.');
    std::u16string_view base = name.substr(0, dot);
    // "NUL .txt" has the base "NUL " and must still match "NUL".
    while (!base.empty() && base.back() == u' ')
        base.remove_suffix(1);
    std::u16string up;
    for (char16_t c : base)
        up.push_back(Upper(c));
    static constexpr std::array<std::u16string_view, 6> kFixed = {u"CON", u"PRN",    u"AUX",
                                                                  u"NUL", u"CONIN$", u"CONOUT$"};
    for (auto f : kFixed)
        if (up == f)
            return true;
    if (up.size() == 4 && (up.starts_with(u"COM") || up.starts_with(u"LPT"))) {
        char16_t d = up[3];
        // Windows also accepts the superscript digits one, two and three as port numbers, so "COM"
        // followed by U+00B9 is reserved too.
        return (d >= u'0' && d <= u'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
    }
    return false;
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Cuts to at most max units without splitting a surrogate pair.
std::u16string CutUnits(std::u16string_view s, size_t max) {
    if (s.size() <= max)
        return std::u16string(s);
    size_t n = max;
    // The last unit kept would be the first half of a pair whose second half is cut off, so it
    // goes as well and the result has max - 1 units.
    if (n > 0 && IsHighSurrogate(s[n - 1]))
        --n;
    return std::u16string(s.substr(0, n));
}

void TrimEnd(std::u16string& s) {
    while (!s.empty() && (s.back() == u'.' || s.back() == u' '))
        s.pop_back();
}

// Puts '_' in front of a device name, within the limit (the unit it needs comes off the end).
void GuardDevice(std::u16string& s) {
    if (!IsReservedDevice(s))
        return;
    if (s.size() >= kMaxNameLength) {
        s = CutUnits(s, kMaxNameLength - 1);
        // The cut may have exposed a dot or space at the new end.
        TrimEnd(s);
    }
    s.insert(s.begin(), u'_');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the sequence length; 0 marks a stray continuation
        // byte or a lead byte UTF-8 does not have.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point each length may carry. This rejects overlong forms: C0 AF decodes to
        // 0x2F, which is below 0x80 and belongs in one byte.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// ISO-8859-1 byte values are their own code points. Going through unsigned char keeps byte 0xE9
// from becoming 0xFFE9 where char is signed.
std::u16string Latin1(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char c : s)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string_view TrimAscii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// Decodes an RFC 5987 ext-value: charset'language'percent-encoded.
std::u16string DecodeExtValue(std::string_view v) {
    size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos)
        return {};
    // For UTF-8''a%20b the quotes are at 5 and 6, so the language is empty and the value decodes
    // to "a b". The language is not used.
    size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos)
        return {};
    std::string_view charset = v.substr(0, q1);
    std::string bytes = percent_decode(v.substr(q2 + 1));
    if (IEquals(charset, "iso-8859-1") || IEquals(charset, "latin1"))
        return Latin1(bytes);
    // A charset label other than ISO-8859-1 is not relied on; the bytes themselves decide.
    return decode_utf8_or_latin1(bytes);
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs both digits inside the text. "%4" at the end or "%zz" keeps its '%' and
        // scanning goes on with the next character. Output is not scanned again, so "%2541" gives
        // "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int h = HexValue(text[i + 1]), l = HexValue(text[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::u16string decode_utf8_or_latin1(std::string_view bytes) {
    return IsValidUtf8(bytes) ? om::utf8_to_utf16(bytes) : Latin1(bytes);
}

std::u16string make_safe_file_name(std::u16string_view name) {
    std::u16string s;
    s.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (IsDropped(c))
            continue;
        // A complete pair is copied whole; a lone surrogate is not valid UTF-16 and becomes '_'
        // below.
        if (IsHighSurrogate(c) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
            s.push_back(c);
            s.push_back(name[++i]);
            continue;
        }
        if (IsHighSurrogate(c) || IsLowSurrogate(c) || IsReplaced(c))
            c = u'_';
        s.push_back(c);
    }
    size_t start = 0;
    while (start < s.size() && s[start] == u' ')
        ++start;
    s.erase(0, start);
    // Windows drops trailing dots and spaces when it creates a file, so the name on disk would
    // differ from the one returned here.
    TrimEnd(s);
    // A name of dots alone ("." or "..") names a folder, never a file.
    if (s.find_first_not_of(u'.') == std::u16string::npos)
        return {};
    if (s.size() > kMaxNameLength) {
        size_t dot = s.rfind(u'.');
        std::u16string ext;
        // Only an ending of at most 16 units, dot included, counts as an extension. A 300-unit
        // name ending in ".zip" keeps those 4 units and a stem of up to 236.
        if (dot != std::u16string::npos && dot > 0 && s.size() - dot <= 16)
            ext = s.substr(dot);
        std::u16string stem =
            CutUnits(std::u16string_view(s).substr(0, s.size() - ext.size()), kMaxNameLength - ext.size());
        TrimEnd(stem);
        s = stem + ext;
        // Shortening can leave nothing: 250 dots and 20 letters have no short extension, the cut
        // keeps 240 dots, and trimming removes them all.
        if (s.find_first_not_of(u'.') == std::u16string::npos)
            return {};
    }
    // After shortening: cutting "NUL   ...x" can leave a device name that was not one before.
    GuardDevice(s);
    return s;
}

std::u16string content_disposition_file_name(std::string_view header) {
    std::u16string plain, extended;
    size_t i = 0;
    // Skip the disposition type.
    while (i < header.size() && header[i] != ';')
        ++i;
    while (i < header.size()) {
        // Each pass starts with i on a ';', which the skip above and the end of every branch below
        // ensure.
        ++i; // ';'
        size_t eq = header.find('=', i);
        size_t semi = header.find(';', i);
        if (eq == std::string_view::npos)
            break;
        // This parameter has no '=' of its own. Skipping to the next ';' keeps its text out of the
        // following key.
        if (semi != std::string_view::npos && semi < eq) {
            i = semi;
            continue;
        }
        std::string_view key = TrimAscii(header.substr(i, eq - i));
        size_t v = eq + 1;
        while (v < header.size() && (header[v] == ' ' || header[v] == '\t'))
            ++v;
        std::string value;
        if (v < header.size() && header[v] == '"') {
            ++v;
            while (v < header.size() && header[v] != '"') {
                // A backslash makes the next character literal, so \" does not end the value.
                if (header[v] == '\\' && v + 1 < header.size())
                    ++v;
                value.push_back(header[v++]);
            }
            if (v < header.size())
                ++v; // closing quote
            // Text between the closing quote and the next ';' is ignored.
            while (v < header.size() && header[v] != ';')
                ++v;
        } else {
            size_t end = header.find(';', v);
            if (end == std::string_view::npos)
                end = header.size();
            value = std::string(TrimAscii(header.substr(v, end - v)));
            v = end;
        }
        i = v;
        if (IEquals(key, "filename*")) {
            // When a parameter is repeated, the last one wins.
            extended = DecodeExtValue(value);
        } else if (IEquals(key, "filename")) {
            // Some servers percent-encode the plain parameter too; take that when it decodes to UTF-8.
            std::string decoded = percent_decode(value);
            if (decoded != value && IsValidUtf8(decoded))
                plain = om::utf8_to_utf16(decoded);
            else
                plain = decode_utf8_or_latin1(value);
        }
    }
    // The extended name has priority only if something is left of it after cleaning; otherwise the
    // plain one is used, wherever it stood in the header.
    std::u16string safe = make_safe_file_name(extended);
    if (safe.empty())
        safe = make_safe_file_name(plain);
    return safe;
}

std::u16string unique_file_name(std::u16string_view safeName,
                                const std::function<bool(const std::u16string&)>& taken) {
    std::u16string name(safeName);
    if (!taken(name))
        return name;
    size_t dot = name.rfind(u'.');
    // Splits at the last dot, so "a.tar.gz" becomes "a.tar (1).gz". A leading dot starts no
    // extension: ".profile" becomes ".profile (1)".
    std::u16string stem = dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
    std::u16string ext = dot == std::u16string::npos || dot == 0 ? u"" : name.substr(dot);
    for (int n = 1; n < 100000; ++n) {
        std::string digits = " (" + std::to_string(n) + ")";
        std::u16string suffix(digits.begin(), digits.end());
        // An extension that leaves no room for the stem and the number counts as part of the stem.
        const bool keepExt = ext.size() + suffix.size() < kMaxNameLength;
        std::u16string_view base = keepExt ? std::u16string_view(stem) : std::u16string_view(name);
        // The unsigned subtraction cannot wrap: keepExt means extension and suffix together are
        // under the limit, and the suffix alone has at most 8 units, as in " (99999)".
        std::u16string candidate =
            CutUnits(base, kMaxNameLength - suffix.size() - (keepExt ? ext.size() : 0)) + suffix;
        if (keepExt)
            candidate += ext;
        if (!taken(candidate))
            return candidate;
    }
    // Every number was taken; callers must be ready for an empty name.
    return {};
}

} // namespace haul
