// File names that come from outside (URL paths, Content-Disposition, links, seed files, the
// browser) made safe to create inside a chosen folder. A safe name is one plain element: it can
// never name a path outside the folder, a device, or an alternate data stream.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace haul {

// Longest name element we create, in UTF-16 units (leaves room for the folder and a suffix).
constexpr size_t kMaxNameLength = 240;

// The safe form of one name; empty when nothing usable is left (the caller picks a fallback).
// Separators, ':' and the other characters Windows forbids become '_'; control and bidi
// characters are dropped; trailing dots and spaces are cut; reserved device names get a '_'
// in front; an over-long name is shortened keeping its extension.
std::u16string make_safe_file_name(std::u16string_view name);

// Percent-decoding of URL text into bytes; malformed escapes stay as they are.
std::string percent_decode(std::string_view text);
// Bytes as UTF-8 when they are valid UTF-8, else as ISO-8859-1.
std::u16string decode_utf8_or_latin1(std::string_view bytes);

// The file name a Content-Disposition header value proposes (filename* before filename), decoded
// and made safe; empty when it proposes none.
std::u16string content_disposition_file_name(std::string_view header);

// "name.ext", or "name (1).ext", "name (2).ext", ... the first for which taken() is false.
std::u16string unique_file_name(std::u16string_view safeName,
                                const std::function<bool(const std::u16string&)>& taken);

} // namespace haul
