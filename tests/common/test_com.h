// The interface and class of the small COM server the tests load from a file.
#pragma once
#include <windows.h>
#include <unknwn.h>

// {6B0C7E2A-3F51-4D7B-9C1E-2A4F7D9E0B11}
inline constexpr CLSID kClsidTestAnswer = {
    0x6B0C7E2A, 0x3F51, 0x4D7B, {0x9C, 0x1E, 0x2A, 0x4F, 0x7D, 0x9E, 0x0B, 0x11}};
// {6B0C7E2A-3F51-4D7B-9C1E-2A4F7D9E0B12}
inline constexpr IID kIidTestAnswer = {
    0x6B0C7E2A, 0x3F51, 0x4D7B, {0x9C, 0x1E, 0x2A, 0x4F, 0x7D, 0x9E, 0x0B, 0x12}};

struct ITestAnswer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Answer(LONG* value) = 0;
};

// Exported by the server: its own module path as the common library finds it.
using TestModulePathFn = DWORD(WINAPI*)(wchar_t* buffer, DWORD size);
