/*
 * Passes the path of a finished download, with its source and referrer, to the Windows attachment
 * services, which attach the origin to the file. The work is best effort: no failure is reported,
 * so the caller must not take a return as proof of a mark.
 */
#include "components/haulcore/dll/zone_mark_win.h"

#include <windows.h>
#include <shobjidl.h>

namespace haul {
namespace {

// Identifies the engine to the attachment services (their per-client settings).
constexpr GUID kClientGuid = {0x6c1e4f3a, 0x52b7, 0x4d0e, {0x9a, 0x41, 0x3f, 0x85, 0x2c, 0x7d, 0xe0, 0x19}};

} // namespace

std::wstring AddressWithoutCredentials(const std::wstring& address) {
    const size_t scheme = address.find(L"://");
    if (scheme == std::wstring::npos)
        return address;
    const size_t start = scheme + 3;
    const size_t end = address.find_first_of(L"/?#", start);
    // The search runs backwards from the end of the host part, so an '@' in the path stays and one
    // inside a password goes with it: u:p@q@host/a@b is cut after the second '@' and leaves
    // host/a@b.
    const size_t at = address.rfind(L'@', end == std::wstring::npos ? std::wstring::npos : end);
    if (at == std::wstring::npos || at < start)
        return address;
    return address.substr(0, start) + address.substr(at + 1);
}

void MarkDownloadedFile(const std::wstring& path, const std::wstring& source, const std::wstring& referrer) {
    if (path.empty() || source.empty())
        return;
    // Worker threads start without COM; the service is an apartment-threaded object.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAttachmentExecute* attachment = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_AttachmentServices, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IAttachmentExecute, reinterpret_cast<void**>(&attachment))) &&
        attachment) {
        attachment->SetClientGuid(kClientGuid);
        attachment->SetLocalPath(path.c_str());
        attachment->SetSource(AddressWithoutCredentials(source).c_str());
        if (!referrer.empty())
            attachment->SetReferrer(AddressWithoutCredentials(referrer).c_str());
        attachment->Save();
        attachment->Release();
    }
    // Only a successful init is undone, S_FALSE included. CoInitializeEx fails when the thread
    // already uses another apartment mode, and an uninitialize here would then cancel someone
    // else's init.
    if (SUCCEEDED(init))
        ::CoUninitialize();
}

} // namespace haul
