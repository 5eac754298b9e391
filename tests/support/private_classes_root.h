// Points HKEY_CLASSES_ROOT of the test process at a private key for the life of the object, with
// an http handler of the test's choosing, so the prefix's real associations, shared by every
// test, are never touched.
#pragma once
#include <windows.h>

#include <string>

#include "toolkit/handles.h"

namespace pdtest {

class PrivateClassesRoot {
  public:
    explicit PrivateClassesRoot(const std::wstring& http_command) {
        path_ = L"Software\\PelidropTests\\classes-" + std::to_wstring(::GetCurrentProcessId());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              root_.put(), nullptr) != ERROR_SUCCESS) {
            return;
        }
        if (!http_command.empty()) {
            tk::UniqueRegKey command;
            if (::RegCreateKeyExW(root_.get(), L"http\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, command.put(), nullptr) != ERROR_SUCCESS ||
                ::RegSetValueExW(
                    command.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(http_command.c_str()),
                    static_cast<DWORD>((http_command.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
                return;
            }
        }
        ok_ = ::RegOverridePredefKey(HKEY_CLASSES_ROOT, root_.get()) == ERROR_SUCCESS;
    }
    ~PrivateClassesRoot() {
        ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        root_.reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    PrivateClassesRoot(const PrivateClassesRoot&) = delete;
    PrivateClassesRoot& operator=(const PrivateClassesRoot&) = delete;
    bool ok() const { return ok_; }

  private:
    std::wstring path_;
    tk::UniqueRegKey root_;
    bool ok_ = false;
};

} // namespace pdtest
