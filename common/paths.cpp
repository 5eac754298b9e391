/*
 * Splits path strings and classifies them by their text alone, without asking the file system. The
 * work is done on UTF-16 views, and the null-terminated and wide overloads lead to those. File
 * name, extension and parent folder all rest on the search for the last separator. The file-type
 * checks compare the extension in any letter case.
 */
#include "common/paths.h"

#include <algorithm>

#include "common/last_error.h"
#include "common/text.h"

namespace om {
namespace {
bool is_separator(char16_t c) {
    return c == u'\\' || c == u'/';
}

size_t last_separator(std::u16string_view path) {
    // i stays one past the character tested, so the unsigned count can end at 0. For "a\b" the
    // match comes at i = 2 and the result is 1.
    for (size_t i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1]))
            return i - 1;
    }
    return std::u16string_view::npos;
}

// Null becomes an empty view, since building a view from a null pointer is undefined.
std::u16string_view view_of(const char16_t* p) {
    return p ? std::u16string_view(p) : std::u16string_view();
}

// A path element the system opens as a device wherever it stands ("nul", "COM1.torrent",
// "aux .txt"): what comes before the first dot, without trailing blanks, is a reserved name.
bool is_device_name(std::u16string_view element) {
    std::u16string_view stem = element.substr(0, element.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.remove_suffix(1);
    static constexpr std::u16string_view kNames[] = {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"};
    for (auto name : kNames)
        if (ascii_iequals(stem, name))
            return true;
    // One digit from 1 to 9, or a superscript one, two or three, makes a port name: "com1" is
    // reserved, "com0" and "com10" are not.
    if (stem.size() != 4 ||
        !(ascii_iequals(stem.substr(0, 3), u"com") || ascii_iequals(stem.substr(0, 3), u"lpt")))
        return false;
    const char16_t n = stem[3];
    return (n >= u'1' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
}
} // namespace

std::u16string get_file_name(std::u16string_view path) {
    const size_t sep = last_separator(path);
    return std::u16string(sep == std::u16string_view::npos ? path : path.substr(sep + 1));
}

std::u16string get_file_ext(std::u16string_view path) {
    // The folder part goes first, so "a.b\c" has no extension. ".torrent" gives "torrent", and a
    // final dot gives empty text.
    const std::u16string name = get_file_name(path);
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

std::u16string get_parent_folder(std::u16string_view path) {
    if (path.empty())
        return {};
    std::u16string_view p = path;
    // "C:\a\b\" becomes "C:\a\b" and yields "C:\a\". A drive root has no parent here: "C:\"
    // shrinks to "C:" and ends in the error below.
    if (is_separator(p.back()))
        p.remove_suffix(1);
    const size_t sep = last_separator(p);
    if (sep == std::u16string_view::npos) {
        set_last_error(kErrorWrongInputParameter);
        return {};
    }
    return std::u16string(p.substr(0, sep + 1));
}

bool is_torrent_file(std::u16string_view path) {
    return ascii_iequals(get_file_ext(path), u"torrent");
}

bool is_local_drive_path(std::u16string_view path) {
    // Four characters are the minimum, so a bare "C:\" is refused.
    if (path.size() < 4 || !((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) ||
        path[1] != u':' || !is_separator(path[2]))
        return false;
    // Starts after the drive's own colon; a later one would name a stream.
    for (char16_t c : path.substr(2)) {
        if (c == u':' || c < 0x20)
            return false;
    }
    // Checks each element between separators. In "C:\a\nul" they start at 3 and 5, and the second
    // is refused. A trailing separator leaves start equal to the size, which substr accepts as an
    // empty element.
    for (size_t start = 3; start <= path.size();) {
        const size_t end = std::min(path.size(), path.find_first_of(u"\\/", start));
        if (is_device_name(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

bool is_executable_file_type(std::u16string_view path) {
    // Trailing dots and blanks are dropped by the file system: "a.exe." opens as "a.exe".
    while (!path.empty() && (path.back() == u'.' || path.back() == u' '))
        path.remove_suffix(1);
    static constexpr std::u16string_view kTypes[] = {
        u"exe",         u"com",        u"scr",        u"pif",
        u"bat",         u"cmd",        u"msi",        u"msp",
        u"mst",         u"msc",        u"cpl",        u"hta",
        u"vbs",         u"vbe",        u"js",         u"jse",
        u"wsf",         u"wsh",        u"ws",         u"ps1",
        u"psm1",        u"jar",        u"lnk",        u"url",
        u"reg",         u"inf",        u"chm",        u"scf",
        u"application", u"appref-ms",  u"gadget",     u"settingcontent-ms",
        u"msh",         u"msh1",       u"msh2",       u"mshxml",
        u"ps2",         u"psc1",       u"psc2",       u"dll",
        u"ocx",         u"sys",        u"vb",         u"shs",
        u"shb",         u"library-ms", u"search-ms",  u"xbap",
        u"appx",        u"msix",       u"appxbundle", u"msixbundle"};
    // Without the trimming above, "a.exe." would have an empty extension and match nothing.
    const std::u16string ext = get_file_ext(path);
    for (auto type : kTypes)
        if (ascii_iequals(ext, type))
            return true;
    return false;
}

std::u16string get_file_name(const char16_t* path) {
    return get_file_name(view_of(path));
}
std::u16string get_file_ext(const char16_t* path) {
    return get_file_ext(view_of(path));
}
std::u16string get_parent_folder(const char16_t* path) {
    return get_parent_folder(view_of(path));
}
bool is_torrent_file(const char16_t* path) {
    return path && is_torrent_file(view_of(path));
}

#if WCHAR_MAX == 0xFFFF
// Built only where wchar_t has 16 bits, so both string types hold the same code units.
std::wstring get_file_name(const wchar_t* path) {
    return to_wide(get_file_name(as_u16(path)));
}
std::wstring get_file_ext(const wchar_t* path) {
    return to_wide(get_file_ext(as_u16(path)));
}
std::wstring get_parent_folder(const wchar_t* path) {
    return to_wide(get_parent_folder(as_u16(path)));
}
bool is_torrent_file(const wchar_t* path) {
    return is_torrent_file(as_u16(path));
}
#endif

} // namespace om
