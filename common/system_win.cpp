#include "common/system.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <unknwn.h>

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/codepage.h"
#include "common/last_error.h"
#include "common/text.h"
#include "toolkit/handles.h"

namespace om {

void force_foreground_window(HWND window) {
    if (!::IsWindow(window))
        return;
    if (::GetForegroundWindow() == window) {
        ::BringWindowToTop(window);
        ::SetFocus(window);
        return;
    }
    const DWORD window_thread = ::GetWindowThreadProcessId(window, nullptr);
    const DWORD foreground_thread = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
    if (window_thread == foreground_thread)
        return;

    ::AttachThreadInput(window_thread, foreground_thread, TRUE);
    ::BringWindowToTop(window);
    ::SetForegroundWindow(window);
    ::AttachThreadInput(window_thread, foreground_thread, FALSE);
    if (::GetForegroundWindow() == window) {
        ::BringWindowToTop(window);
        ::SetFocus(window);
        return;
    }
    // Last resort: the foreground lock time-out is what stops us; lift it for the one call.
    DWORD timeout = 0;
    ::SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDCHANGE);
    ::BringWindowToTop(window);
    ::SetForegroundWindow(window);
    ::SetFocus(window);
    ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                            reinterpret_cast<void*>(static_cast<UINT_PTR>(timeout)), SPIF_SENDCHANGE);
}

void activate_window(HWND window) {
    if (!::IsWindow(window))
        return;
    if (::IsIconic(window))
        ::ShowWindow(window, SW_RESTORE);
    if (!::IsWindowVisible(window))
        ::ShowWindow(window, SW_SHOW);
    if (HWND popup = ::GetLastActivePopup(window))
        window = popup;
    ::BringWindowToTop(window);
    ::SetForegroundWindow(window);
    force_foreground_window(window);
}

namespace {
// The URL travels as one command-line argument: quoted, with the characters that could end the
// argument or start another percent-encoded (a valid URL never holds them raw).
std::wstring url_argument(const wchar_t* url) {
    std::wstring arg = L"\"";
    for (const wchar_t* p = url; *p; ++p) {
        if (*p == L'"' || *p == L' ' || *p < 0x20 || *p == 0x7F) {
            wchar_t hex[4];
            std::swprintf(hex, 4, L"%%%02X", static_cast<unsigned>(*p));
            arg += hex;
        } else {
            arg += *p;
        }
    }
    arg += L'"';
    return arg;
}

// The program part of the registered http command, or empty.
std::wstring registered_browser() {
    tk::UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return {};
    }
    wchar_t value[513] = {};
    DWORD bytes = 1024;
    DWORD type = 0;
    const LONG r =
        ::RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    key.reset();
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    value[bytes / sizeof(wchar_t) < 512 ? bytes / sizeof(wchar_t) : 512] = L'\0';
    std::wstring command = value;
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[1024];
        const DWORD n = ::ExpandEnvironmentStringsW(value, expanded, 1024);
        if (n > 0 && n <= 1024)
            command = expanded;
    }
    for (auto& c : command)
        c = static_cast<wchar_t>(std::towlower(c));
    const size_t exe = command.find(L".exe");
    if (exe == std::wstring::npos)
        return {};
    const size_t blank = command.find(L' ', exe);
    std::wstring program = command.substr(0, blank);
    // A quoted path ("c:\program files\...\x.exe") is named without its quotes.
    std::wstring unquoted;
    for (wchar_t c : program) {
        if (c != L'"')
            unquoted += c;
    }
    return unquoted;
}
} // namespace

void open_url_in_browser(const wchar_t* url) {
    if (!url || !*url) {
        set_last_error(kErrorWrongInputParameter);
        return;
    }
    const std::wstring arg = url_argument(url);
    const std::wstring program = registered_browser();
    if (!program.empty()) {
        const auto r = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, nullptr, program.c_str(), arg.c_str(), nullptr, SW_SHOWNORMAL));
        if (r > 32)
            return;
    }
    wchar_t path[MAX_PATH + 64] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path))) {
        return;
    }
    std::wcsncat(path, L"\\Internet Explorer\\iexplore.exe", 63);
    ::ShellExecuteW(nullptr, L"open", path, arg.c_str(), nullptr, SW_SHOWNORMAL);
}

namespace {
// The narrow text is code page 936 whatever the system's own code page is; the locale tells the
// system so, and it converts correctly for programs that paste Unicode.
void set_clipboard_locale_936() {
    tk::UniqueGlobal memory(::GlobalAlloc(GMEM_MOVEABLE, sizeof(LCID)));
    if (!memory)
        return;
    if (auto* lcid = static_cast<LCID*>(::GlobalLock(memory.get()))) {
        *lcid = MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT);
        ::GlobalUnlock(memory.get());
        // The clipboard owns the memory once this succeeds.
        if (::SetClipboardData(CF_LOCALE, memory.get()))
            memory.release();
    }
}
} // namespace

void set_clipboard_text(HWND owner, const wchar_t* text) {
    if (!::OpenClipboard(owner))
        return;
    ::EmptyClipboard();
    const std::string narrow = text ? utf16_to_gbk(text, std::wcslen(text)) : std::string();
    tk::UniqueGlobal memory(::GlobalAlloc(GMEM_MOVEABLE, narrow.size() + 1));
    if (memory) {
        if (void* p = ::GlobalLock(memory.get())) {
            std::memcpy(p, narrow.c_str(), narrow.size() + 1);
            ::GlobalUnlock(memory.get());
            // The clipboard owns the memory once this succeeds.
            if (::SetClipboardData(CF_TEXT, memory.get())) {
                memory.release();
                set_clipboard_locale_936();
            }
        }
    }
    ::CloseClipboard();
}

std::wstring get_clipboard_text(HWND owner) {
    if (!::OpenClipboard(owner))
        return {};
    // Another program filled this memory: never read past its end looking for the zero.
    std::wstring text;
    if (HANDLE memory = ::GetClipboardData(CF_UNICODETEXT)) {
        // Unicode text first, when there is some: the narrow form the system makes of it uses
        // the copying program's code page, which loses Chinese text on other systems.
        if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(memory))) {
            text.assign(p, wcsnlen(p, ::GlobalSize(memory) / sizeof(wchar_t)));
            ::GlobalUnlock(memory);
        }
    } else if (HANDLE narrow = ::GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(::GlobalLock(narrow))) {
            text = gbk_to_utf16(p, strnlen(p, ::GlobalSize(narrow)));
            ::GlobalUnlock(narrow);
        }
    }
    ::CloseClipboard();
    // The first line only; a line ends at CR LF, and at a lone CR or LF as well.
    const size_t end = text.find_first_of(L"\r\n");
    if (end != std::wstring::npos)
        text.resize(end);
    return to_wide(trim(to_u16(text)));
}

bool create_object_from_module(HMODULE module, REFCLSID clsid, REFIID iid, void** object) {
    if (!module || !object) {
        set_last_error(kErrorWrongInputParameter);
        return false;
    }
    *object = nullptr;
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    if (!get)
        return false;
    IClassFactory* factory = nullptr;
    get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (factory) {
        factory->CreateInstance(nullptr, iid, object);
        factory->Release();
    }
    return *object != nullptr;
}

HMODULE load_module_object(const wchar_t* path, REFCLSID clsid, REFIID iid, void** object) {
    if (!path || !*path || !object) {
        set_last_error(kErrorWrongInputParameter);
        return nullptr;
    }
    *object = nullptr;
    // A full path: the DLL's own folder is searched for what it imports.
    const DWORD flags = ::PathIsRelativeW(path) ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH;
    HMODULE module = ::LoadLibraryExW(path, nullptr, flags);
    if (!module)
        return nullptr;
    if (!create_object_from_module(module, clsid, iid, object)) {
        const DWORD error = ::GetLastError();
        ::FreeLibrary(module);
        ::SetLastError(error);
        return nullptr;
    }
    return module;
}

bool allow_window_message(UINT message, bool add) {
    using ChangeFilter = BOOL(WINAPI*)(UINT, DWORD);
    HMODULE user = ::GetModuleHandleW(L"user32.dll");
    if (!user)
        return false;
    auto fn = reinterpret_cast<ChangeFilter>(
        reinterpret_cast<void*>(::GetProcAddress(user, "ChangeWindowMessageFilter")));
    if (!fn)
        return false;
    return fn(message, add ? 1 : 2) != FALSE;
}

bool set_low_integrity_label(HANDLE object, SE_OBJECT_TYPE type) {
    tk::UniqueLocal descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1,
                                                                descriptor.put(), nullptr)) {
        return false;
    }
    bool ok = false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    if (::GetSecurityDescriptorSacl(descriptor.get(), &present, &sacl, &defaulted) && present) {
        ok = ::SetSecurityInfo(object, type, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl) ==
             ERROR_SUCCESS;
    }
    return ok;
}

} // namespace om
