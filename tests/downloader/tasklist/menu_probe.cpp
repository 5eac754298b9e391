// Loaded into Pelidrop by a window-procedure hook that the test sets on its thread: when a
// pop-up menu is about to show, writes the menu's items as "id text" lines (UTF-8; separators
// "id -", greyed or checked items marked) to menu_probe.txt beside this DLL. The test cannot read
// another process's menu itself under wine.
#include <windows.h>

#include <string>

namespace {

HMODULE g_self = nullptr;

void WriteItems(HMENU menu) {
    std::wstring lines;
    for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 128;
        ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        lines += std::to_wstring(info.wID) + L" " + ((info.fType & MFT_SEPARATOR) ? L"-" : text);
        if (!(info.fType & MFT_SEPARATOR) && (info.fState & (MFS_GRAYED | MFS_CHECKED)))
            lines += L" (greyed or checked)";
        lines += L"\n";
    }
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(g_self, path, MAX_PATH);
    std::wstring out = path;
    out = out.substr(0, out.find_last_of(L'\\') + 1) + L"menu_probe.txt";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, lines.c_str(), static_cast<int>(lines.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, lines.c_str(), static_cast<int>(lines.size()), bytes.data(), size,
                          nullptr, nullptr);
    HANDLE file =
        ::CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK MenuProbeHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lp);
        if (message->message == WM_INITMENUPOPUP)
            WriteItems(reinterpret_cast<HMENU>(message->wParam));
    }
    return ::CallNextHookEx(nullptr, code, wp, lp);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        g_self = instance;
    return TRUE;
}
