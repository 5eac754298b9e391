/*
 * Converts text between UTF-16 and code page 936 with two Win32 calls in each direction: the first
 * has no output buffer and returns the size needed, the second fills a string of that size. A
 * failure in either call gives an empty string.
 */
#include <windows.h>

#include <climits>

#include "common/codepage.h"

namespace om {
namespace {
constexpr UINT kGbk = 936;
}

std::string utf16_to_gbk(const wchar_t* text, size_t length) {
    // The Win32 calls take an int length, so longer input is refused rather than cut by the cast
    // below.
    if (!text || length == 0 || length > INT_MAX)
        return {};
    const int n = static_cast<int>(length);
    const int needed = ::WideCharToMultiByte(kGbk, 0, text, n, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<size_t>(needed), '\0');
    const int written = ::WideCharToMultiByte(kGbk, 0, text, n, out.data(), needed, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

std::wstring gbk_to_utf16(const char* text, size_t length) {
    if (!text || length == 0 || length > INT_MAX)
        return {};
    const int n = static_cast<int>(length);
    const int needed = ::MultiByteToWideChar(kGbk, MB_PRECOMPOSED, text, n, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    const int written = ::MultiByteToWideChar(kGbk, MB_PRECOMPOSED, text, n, out.data(), needed);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

} // namespace om
