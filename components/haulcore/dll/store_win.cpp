// The store on disk: where it lives, atomic replacement, and secrets protected with DPAPI.
#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <string>

#include "common/folders.h"
#include "components/haulcore/dll/engine_core.h"
#include "toolkit/handles.h"

namespace haul {
namespace {

// Binds protected blobs to this engine, so another program's DPAPI blob is not taken for ours.
const BYTE kEntropy[] = {'H', 'a', 'u', 'l', 'c', 'o', 'r', 'e', '.', 'c', 'o', 'o', 'k', 'i', 'e'};

} // namespace

std::wstring DefaultStoreFolder() {
    // A portable or test installation may keep its tasks elsewhere.
    wchar_t buf[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"HAULCORE_DATA_DIR", buf, MAX_PATH);
    std::wstring folder;
    if (n > 0 && n < MAX_PATH) {
        folder.assign(buf, n);
    } else {
        folder = om::get_roaming_app_data_folder();
        if (folder.empty())
            return {};
        folder += L"\\KorvaneData\\Haulcore";
    }
    if (folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

std::string ProtectSecret(const std::wstring& secret) {
    DATA_BLOB in{static_cast<DWORD>(secret.size() * sizeof(wchar_t)),
                 reinterpret_cast<BYTE*>(const_cast<wchar_t*>(secret.data()))};
    DATA_BLOB entropy{sizeof kEntropy, const_cast<BYTE*>(kEntropy)};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Haulcore", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {}; // not stored at all rather than stored in the clear
    std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

std::wstring UnprotectSecret(const std::string& blob) {
    if (blob.empty())
        return {};
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB entropy{sizeof kEntropy, const_cast<BYTE*>(kEntropy)};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    std::wstring secret(reinterpret_cast<wchar_t*>(out.pbData), out.cbData / sizeof(wchar_t));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return secret;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes, size_t maxBytes) {
    tk::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file.get(), &size) && size.QuadPart >= 0 &&
              static_cast<unsigned long long>(size.QuadPart) <= maxBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        size_t got = 0;
        while (ok && got < bytes.size()) {
            DWORD n = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 20));
            ok = ReadFile(file.get(), bytes.data() + got, want, &n, nullptr) && n > 0;
            got += n;
        }
    }
    return ok;
}

// Write the new generation beside the current one and flush it; keep the current one as the
// backup; move the new one in. A kill at any point leaves a complete current or backup file.
bool WriteFileAtomically(const std::wstring& path, const std::string& bytes) {
    std::wstring temp = path + L".new";
    tk::UniqueFile file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && FlushFileBuffers(file.get());
    file.reset(); // closed before it is renamed
    if (!ok) {
        DeleteFileW(temp.c_str());
        return false;
    }
    std::wstring backup = path + L".bak";
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        MoveFileExW(path.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace haul
