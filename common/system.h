// Small ties to the shell and to COM. Free functions without state.
#pragma once
#include <windows.h>
#include <accctrl.h>

#include <string>

namespace om {

// Restores, shows and raises the window (its last active pop-up), then forces it to the front.
void activate_window(HWND window);
// Makes the window the foreground window even when another thread owns the foreground.
void force_foreground_window(HWND window);

// Opens the URL with the program registered for http, else with the system's stock browser.
void open_url_in_browser(const wchar_t* url);

// Clipboard text travels as code page 936 narrow text (format CF_TEXT).
void set_clipboard_text(HWND owner, const wchar_t* text);
// First line of the clipboard text, trimmed; empty when there is none.
std::wstring get_clipboard_text(HWND owner);

// Loads a COM server from a file and creates one object from it, without the registry.
// Returns the module (the caller frees it after releasing the object) or null; on failure the
// module is unloaded again. Null or empty path or null out: last error 20100001.
HMODULE load_module_object(const wchar_t* path, REFCLSID clsid, REFIID iid, void** object);
bool create_object_from_module(HMODULE module, REFCLSID clsid, REFIID iid, void** object);

// Lets a message through the window-message filter of a process that runs at higher integrity
// (add) or takes that away again. False when the system has no filter.
bool allow_window_message(UINT message, bool add);
// Labels a kernel object low integrity, so that sandboxed processes may open it.
bool set_low_integrity_label(HANDLE object, SE_OBJECT_TYPE type);

} // namespace om
