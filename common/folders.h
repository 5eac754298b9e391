// Where things live: the program's own folder, the roaming profile, the browser's data folder.
// Folder results end with a backslash unless said otherwise. Lookups are cached for the life of
// the process once they succeed, and retried until then.
#pragma once
#include <string>

namespace om {

// Folder of the module that holds this code (for a program, the program's folder); empty when
// unknown.
std::wstring get_program_folder();
// Known folder RoamingAppData, without a trailing backslash; empty when unknown.
std::wstring get_roaming_app_data_folder();
// Major version 6 or later on the NT platform.
bool is_vista_or_later();
// (Vista and later ? roaming profile : program folder) joined with "KorvaneData\". The buffer
// holds MAX_PATH characters; false, buffer untouched, when the base folder is unknown.
bool get_browser_data_folder(wchar_t* buffer);
bool get_browser_data_folder(std::wstring& folder);
// The part of the path before its last "\" names an existing directory.
bool parent_folder_exists(const wchar_t* path);

// Full path of the process's executable; empty on failure.
std::wstring get_exe_path();
std::wstring get_exe_folder();
// Full path of the module (program or DLL) that contains this code; empty on failure.
std::wstring get_module_path();
std::wstring get_module_folder();

// Joins a folder and a relative name the way the shell does: one backslash between them, "."
// and ".." resolved. Empty when the result would not fit MAX_PATH.
std::wstring combine_path(const wchar_t* folder, const wchar_t* name);

} // namespace om
