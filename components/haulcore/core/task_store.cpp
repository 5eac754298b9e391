/*
 * Writes the task list as lines of "key value" text and reads it back, and splits the login out of
 * web addresses. serialize_store puts a header first, then next-id, one block from "task" to "end"
 * per task, and a CRC-32 of everything before the last line. parse_store checks that sum before it
 * reads any field and gives back either the whole list or nothing. The two must stay in step: a
 * key written here needs a branch there, or its value is skipped on load.
 */
#include "components/haulcore/core/task_store.h"

#include <array>
#include <cstdio>

#include "common/text.h"

namespace haul {
namespace {

constexpr std::string_view kHeader = "HAULCORE-TASKS 1";

// Control bytes become %XX, so a value cannot break its line: a newline is written as "%0A". '%'
// is escaped too, or Unescape would misread a literal one. Spaces and bytes from 0x80 up pass
// unchanged.
std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == '%' || u == 0x7F) {
            // Room for '%', two digits and the closing zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Takes both cases, since Escape writes upper-case digits and HexBytes lower-case ones. Returns -1
// for any other character.
int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Two digits must follow the '%': "%41" gives "A", while "%4" fails the whole value.
        if (i + 2 >= s.size())
            return std::nullopt;
        int h = Hex(s[i + 1]), l = Hex(s[i + 2]);
        if (h < 0 || l < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
    }
    return out;
}

// Every byte becomes two digits, so binary values need no escaping. FromHex reverses it and
// refuses an odd length.
std::string HexBytes(std::string_view b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : b) {
        auto u = static_cast<unsigned char>(c);
        out.push_back(kDigits[u >> 4]);
        out.push_back(kDigits[u & 15]);
    }
    return out;
}

std::optional<std::string> FromHex(std::string_view s) {
    if (s.size() % 2)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < s.size(); i += 2) {
        int h = Hex(s[i]), l = Hex(s[i + 1]);
        if (h < 0 || l < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(h * 16 + l));
    }
    return out;
}

// Takes an optional '-' and 1 to 18 digits, which cannot overflow int64_t. A lone "-" fails, and
// `out` is then left alone.
bool ParseInt(std::string_view s, int64_t& out) {
    bool neg = !s.empty() && s.front() == '-';
    if (neg)
        s.remove_prefix(1);
    if (s.empty() || s.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = neg ? -v : v;
    return true;
}

// Where the login of a web address is: [start, at) of "scheme://user:pw@host/..."; false when
// the address has none.
bool LoginSpan(std::u16string_view url, size_t& start, size_t& at) {
    size_t scheme = url.find(u"://");
    if (scheme == std::u16string_view::npos)
        return false;
    std::u16string name;
    for (char16_t c : url.substr(0, scheme))
        name.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
    if (name != u"http" && name != u"https" && name != u"ftp")
        return false;
    start = scheme + 3;
    size_t end = url.find_first_of(u"/?#", start);
    at = url.substr(0, end).rfind(u'@');
    return at != std::u16string_view::npos && at >= start;
}

// The space is written even for an empty value, because parse_store refuses a line without one.
// `value` must hold no newline; free text goes through Escape first.
void Line(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(" ").append(value).append("\n");
}
void Text(std::string& out, std::string_view key, const std::u16string& value) {
    Line(out, key, Escape(om::utf16_to_utf8(value)));
}

} // namespace

std::u16string url_login(std::u16string_view url) {
    size_t start = 0, at = 0;
    return LoginSpan(url, start, at) ? std::u16string(url.substr(start, at - start)) : std::u16string();
}

std::u16string url_without_login(std::u16string_view url) {
    size_t start = 0, at = 0;
    if (!LoginSpan(url, start, at))
        return std::u16string(url);
    // Skips the '@' along with the login.
    return std::u16string(url.substr(0, start)) + std::u16string(url.substr(at + 1));
}

// The counterpart of url_without_login. The address comes back unchanged when the login is empty,
// when there is no "://", or when LoginSpan already finds a login in it.
std::u16string url_with_login(std::u16string_view url, std::u16string_view login) {
    size_t start = 0, at = 0;
    size_t scheme = url.find(u"://");
    if (login.empty() || scheme == std::u16string_view::npos || LoginSpan(url, start, at))
        return std::u16string(url);
    // Set again here because LoginSpan can return false before it has set `start`.
    start = scheme + 3;
    return std::u16string(url.substr(0, start)) + std::u16string(login) + u'@' +
           std::u16string(url.substr(start));
}

// The common reflected CRC-32, as used by zip and PNG, taken byte by byte through a table built on
// the first call. Empty input gives 0. Changing any constant here makes parse_store refuse every
// store already written.
uint32_t crc32(std::string_view bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string serialize_store(const StoreContents& store) {
    std::string out(kHeader);
    out += "\n";
    Line(out, "next-id", std::to_string(store.nextId));
    for (const TaskRecord& t : store.tasks) {
        out += "task\n";
        Line(out, "id", std::to_string(t.id));
        Line(out, "kind", std::to_string(t.kind));
        Line(out, "state", std::to_string(t.state));
        Line(out, "active", t.wasActive ? "1" : "0");
        Line(out, "open", t.openWhenDone ? "1" : "0");
        // The login is left out of this line, and parse_store does not put it back: a loaded task
        // has the bare address in `url` and the "login" bytes in protectedLogin.
        Text(out, "url", url_without_login(t.url));
        Text(out, "referrer", t.referrer);
        Text(out, "folder", t.folder);
        Text(out, "name", t.name);
        Text(out, "temp", t.tempName);
        Text(out, "torrent", t.torrentPath);
        Line(out, "cookie", HexBytes(t.protectedCookie));
        // Written only when present; a missing line leaves the field at its default on load. The
        // same holds for "ed2k-parts" and "bt-pieces" below.
        if (!t.protectedLogin.empty())
            Line(out, "login", HexBytes(t.protectedLogin));
        Line(out, "total", std::to_string(t.totalSize));
        Line(out, "done", t.done.Serialize());
        Line(out, "etag", Escape(t.etag));
        Line(out, "modified", Escape(t.lastModified));
        // Comma-separated with no trailing comma: 3 and 7 give "3,7", and no selection gives an
        // empty value.
        std::string sel;
        for (int32_t f : t.selection)
            sel += (sel.empty() ? "" : ",") + std::to_string(f);
        Line(out, "selection", sel);
        if (!t.ed2kParts.empty())
            Line(out, "ed2k-parts", t.ed2kParts);
        if (!t.btPieces.empty())
            Line(out, "bt-pieces", t.btPieces);
        out += "end\n";
    }
    char crc[16];
    // The sum covers all text so far, including the newline before "crc", and is padded to eight
    // digits because parse_store compares it as text.
    std::snprintf(crc, sizeof crc, "%08x", crc32(out));
    Line(out, "crc", crc);
    return out;
}

std::optional<StoreContents> parse_store(std::string_view text) {
    // The checksum line closes the file; anything after it, or a missing one, is damage.
    if (text.size() < 14 || text.back() != '\n')
        return std::nullopt;
    // The shortest possible ending, "\ncrc " with eight digits and a newline, is 14 characters.
    // The search runs from the back, so the last such line is the one that counts.
    size_t crcAt = text.rfind("\ncrc ", text.size() - 2);
    if (crcAt == std::string_view::npos)
        return std::nullopt;
    // The body keeps its final newline, as it was when the sum was taken. It also means that each
    // find in the loop below succeeds.
    std::string_view body = text.substr(0, crcAt + 1);
    std::string_view crcText = text.substr(crcAt + 5, text.size() - crcAt - 6);
    char expect[16];
    std::snprintf(expect, sizeof expect, "%08x", crc32(body));
    if (crcText != expect)
        return std::nullopt;

    StoreContents store;
    // Points into store.tasks, which may move its elements when it grows. That is harmless here
    // because a new task is added only while `cur` is null.
    TaskRecord* cur = nullptr;
    bool first = true;
    while (!body.empty()) {
        size_t nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        body.remove_prefix(nl + 1);
        if (first) {
            if (line != kHeader)
                return std::nullopt;
            first = false;
            continue;
        }
        if (line == "task") {
            if (cur)
                return std::nullopt;
            store.tasks.emplace_back();
            cur = &store.tasks.back();
            continue;
        }
        if (line == "end") {
            if (!cur)
                return std::nullopt;
            cur = nullptr;
            continue;
        }
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos)
            return std::nullopt;
        std::string_view key = line.substr(0, sp), value = line.substr(sp + 1);
        int64_t n = 0;
        // Outside a task only next-id is accepted, so an unknown key at this level fails the file,
        // unlike one inside a task.
        if (!cur) {
            if (key != "next-id" || !ParseInt(value, n) || n < 1)
                return std::nullopt;
            store.nextId = n;
            continue;
        }
        // The helpers share `value` and `n` with the loop and return false on malformed input,
        // which ends the whole parse through `ok`.
        auto text16 = [&](std::u16string& field) {
            auto raw = Unescape(value);
            if (!raw)
                return false;
            field = om::utf8_to_utf16(*raw);
            return true;
        };
        auto num = [&](auto& field) {
            if (!ParseInt(value, n))
                return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            return true;
        };
        // Flags cannot fail: anything but "1" reads as false. A total must also be non-negative,
        // since ParseInt itself accepts a minus sign.
        bool ok = true;
        if (key == "id")
            ok = num(cur->id);
        else if (key == "kind")
            ok = num(cur->kind);
        else if (key == "state")
            ok = num(cur->state);
        else if (key == "active")
            cur->wasActive = value == "1";
        else if (key == "open")
            cur->openWhenDone = value == "1";
        else if (key == "url")
            ok = text16(cur->url);
        else if (key == "referrer")
            ok = text16(cur->referrer);
        else if (key == "folder")
            ok = text16(cur->folder);
        else if (key == "name")
            ok = text16(cur->name);
        else if (key == "temp")
            ok = text16(cur->tempName);
        else if (key == "torrent")
            ok = text16(cur->torrentPath);
        else if (key == "total")
            ok = num(cur->totalSize) && cur->totalSize >= 0;
        else if (key == "cookie" || key == "login") {
            auto b = FromHex(value);
            ok = b.has_value();
            if (ok)
                (key == "cookie" ? cur->protectedCookie : cur->protectedLogin) = *b;
        } else if (key == "done") {
            auto r = ByteRanges::Parse(value);
            ok = r.has_value();
            if (ok)
                cur->done = *r;
        } else if (key == "etag" || key == "modified") {
            auto raw = Unescape(value);
            ok = raw.has_value();
            if (ok)
                (key == "etag" ? cur->etag : cur->lastModified) = *raw;
        } else if (key == "selection") {
            // Takes one number per round: "3,7" adds 3, leaves "7", then adds 7 and stops. A bad
            // number is still appended, but `ok` is then false and the store is dropped.
            while (ok && !value.empty()) {
                size_t c = value.find(',');
                ok = ParseInt(value.substr(0, c), n);
                cur->selection.push_back(static_cast<int32_t>(n));
                value = c == std::string_view::npos ? std::string_view() : value.substr(c + 1);
            }
        } else if (key == "ed2k-parts") {
            // One character per entry, '0' or '1'. An empty value passes; the length is not
            // checked here.
            ok = value.find_first_not_of("01") == std::string_view::npos;
            cur->ed2kParts = value;
        } else if (key == "bt-pieces") {
            ok = value.find_first_not_of("01") == std::string_view::npos;
            cur->btPieces = value;
        }
        // Unknown keys come from a newer engine; they are skipped, not fatal.
        if (!ok)
            return std::nullopt;
    }
    // A task still open here never reached its "end" line, so its fields may be incomplete.
    if (cur || first)
        return std::nullopt;
    return store;
}

} // namespace haul
