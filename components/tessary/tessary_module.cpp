// Entry points of the in-process server. There is no registration: callers load the DLL by path
// and ask DllGetClassObject for the one class. The class factory and the unload count are the
// toolkit's (toolkit/class_factory.h).
#include <windows.h>

#include "components/tessary/fetch_manager.h"
#include "components/tessary/module.h"
#include "toolkit/class_factory.h"

namespace tessary {

void ObjectCreated() {
    tk::ComModule::Lock();
}
void ObjectDestroyed() {
    tk::ComModule::Unlock();
}

} // namespace tessary

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ::DisableThreadLibraryCalls(instance);
    return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return tk::GetClassObject<tessary::FetchEntry>(clsid, tessary::kClsidFetchEntry, iid, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return tk::ComModule::CanUnloadNow();
}

} // extern "C"
