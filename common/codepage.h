// Code page 936 (GBK), the narrow encoding of clipboard text.
#pragma once
#include <cstddef>
#include <string>

namespace om {

// Empty for null input or length 0. No default character is substituted.
std::string utf16_to_gbk(const wchar_t* text, size_t length);
// Converted with precomposed characters. Empty for null input or length 0.
std::wstring gbk_to_utf16(const char* text, size_t length);

} // namespace om
