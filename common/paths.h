// Plain splitting of path strings. A separator is "\" or "/". Inputs may be null.
#pragma once
#include <string>
#include <string_view>
#include <cwchar>

namespace om {

// Text after the last separator; the whole input without one; empty for null or empty input.
std::u16string get_file_name(const char16_t* path);
std::u16string get_file_name(std::u16string_view path);
// Text of get_file_name after its last "."; empty without one.
std::u16string get_file_ext(const char16_t* path);
std::u16string get_file_ext(std::u16string_view path);
// One trailing separator removed, then everything up to and including the last separator.
// No separator: empty and last error 20100001. Null or empty input: empty, no error.
std::u16string get_parent_folder(const char16_t* path);
std::u16string get_parent_folder(std::u16string_view path);
// Extension "torrent", any letter case; false for null.
bool is_torrent_file(const char16_t* path);
bool is_torrent_file(std::u16string_view path);
// A full path on a local drive letter ("C:\\dir\\f"): never a share, a device, a "\\\\?\\" path, a
// drive-relative or stream name. Opening such text cannot reach the network.
bool is_local_drive_path(std::u16string_view path);
// An extension the system runs as code when the file is opened (programs, scripts, installers,
// shortcuts, help and registry files), any letter case.
bool is_executable_file_type(std::u16string_view path);

#if WCHAR_MAX == 0xFFFF
// The same operations on the Win32 side's wide strings.
std::wstring get_file_name(const wchar_t* path);
std::wstring get_file_ext(const wchar_t* path);
std::wstring get_parent_folder(const wchar_t* path);
bool is_torrent_file(const wchar_t* path);
inline bool is_executable_file_type(const std::wstring& p) {
    return is_executable_file_type(
        std::u16string_view(reinterpret_cast<const char16_t*>(p.data()), p.size()));
}
inline bool is_local_drive_path(const std::wstring& p) {
    return is_local_drive_path(std::u16string_view(reinterpret_cast<const char16_t*>(p.data()), p.size()));
}
inline std::wstring get_file_name(const std::wstring& p) {
    return get_file_name(p.c_str());
}
inline std::wstring get_file_ext(const std::wstring& p) {
    return get_file_ext(p.c_str());
}
inline std::wstring get_parent_folder(const std::wstring& p) {
    return get_parent_folder(p.c_str());
}
inline bool is_torrent_file(const std::wstring& p) {
    return is_torrent_file(p.c_str());
}
#endif

} // namespace om
