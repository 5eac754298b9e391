// Text conversions of the portable core. Texts are UTF-16 (std::u16string); on Windows wchar_t
// is the same 16-bit unit, so the wide helpers below only reinterpret.
#pragma once
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

namespace om {

// Invalid or truncated sequences become U+FFFD; nothing is dropped silently.
std::u16string utf8_to_utf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// ASCII-only case folding: file extensions and protocol names, never user text.
std::u16string ascii_lower(std::u16string_view text);
bool ascii_iequals(std::u16string_view a, std::u16string_view b);

// Leading and trailing white space (space, tab, CR, LF, VT, FF, and U+3000) removed.
std::u16string_view trim(std::u16string_view text);

#if WCHAR_MAX == 0xFFFF
inline std::wstring to_wide(std::u16string_view s) {
    return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size());
}
inline std::u16string to_u16(std::wstring_view s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.data()), s.size());
}
inline const wchar_t* as_wide(const char16_t* s) {
    return reinterpret_cast<const wchar_t*>(s);
}
inline const char16_t* as_u16(const wchar_t* s) {
    return reinterpret_cast<const char16_t*>(s);
}
#endif

} // namespace om
