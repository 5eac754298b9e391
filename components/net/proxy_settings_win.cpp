/*
 * Reads the current user's proxy values from the registry into a ProxySettings, without
 * interpreting them; ProxyRules::Parse does that. Values that are missing or of the wrong type
 * keep their defaults.
 */
#include <windows.h>

#include "components/net/include/http_client.h"

namespace net {
namespace {

std::string ReadText(HKEY key, const wchar_t* name) {
    wchar_t value[2048];
    // One wchar_t is held back because registry strings may be stored without a terminator.
    // "proxy:8080" stored as 20 bytes gets its zero at index 10. A value too long for the buffer
    // makes the query fail and reads as empty.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    value[size / sizeof(wchar_t)] = 0;
    std::string out;
    for (const wchar_t* p = value; *p; ++p)
        out += *p < 0x80 ? static_cast<char>(*p) : '?'; // host names and ports are ASCII
    return out;
}

} // namespace

ProxySettings ReadProxySettings(const wchar_t* subKey) {
    ProxySettings settings;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return settings;
    DWORD enable = 0;
    DWORD size = sizeof enable;
    DWORD type = 0;
    // The type check keeps a value that is not a DWORD from being taken as the switch.
    if (::RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enable), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        settings.enabled = enable != 0;
    settings.server = ReadText(key, L"ProxyServer");
    settings.bypass = ReadText(key, L"ProxyOverride");
    ::RegCloseKey(key);
    return settings;
}

} // namespace net
