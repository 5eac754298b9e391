// A DLL that is no COM server: it has no DllGetClassObject.
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI NotAServer() {
    return 1;
}
