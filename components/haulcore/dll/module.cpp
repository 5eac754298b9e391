// The in-process server: DllMain and the exports. The class factory and the unload count are the
// toolkit's (toolkit/class_factory.h); every engine object holds a module lock while it lives.
#include <windows.h>

#include "components/haulcore/dll/engine.h"
#include "toolkit/class_factory.h"

namespace haul {

HMODULE g_module = nullptr;

} // namespace haul

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        haul::g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return tk::GetClassObject<haul::Engine>(clsid, CLSID_HaulcoreEngine, iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return tk::ComModule::CanUnloadNow();
}
