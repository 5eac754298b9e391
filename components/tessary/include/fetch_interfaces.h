// COM interfaces of the image fetcher (Tessary.dll), shared by Pixmend and the component.
//
// The vtable layouts are fixed by slot number: slots 0 to 2 are IUnknown, and every slot that has
// no operation is a reserved method that returns E_NOTIMPL. Never reorder, insert or remove a
// method here; callers built against an older copy index the vtables by position.
//
// Threading: the manager and its items may be used from any thread. IFetchEvents::OnItemEvent is
// called on the component's worker threads (and on the caller's thread inside Submit); a sink must
// do no more there than read the item's state and hand over to its own thread.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>

namespace tessary {

// Class of the component's entry object.
inline constexpr CLSID kClsidFetchEntry = {
    0xE9B1D9DC, 0x3DE7, 0x4441, {0x93, 0xFE, 0x86, 0xEA, 0x43, 0xDC, 0xB9, 0xB1}};

// Item states reported by IFetchItemState::GetState. Only kStateFinished and kStateFailed are
// final; callers must treat every other value as "still working".
enum FetchState : LONG {
    kStateNew = 0,        // created, not yet submitted
    kStateQueued = 1,     // submitted, waiting for a worker
    kStateConnecting = 2, // a worker sends the request (and follows redirects)
    kStateReceiving = 3,  // the body is being written to the cache
    kStateFinished = 11,  // the file at GetSaveFolder + GetFileName is complete
    kStateFailed = 12,    // nothing usable was fetched (also after ReleaseItems cancelled it)
};

// IFetchItem::GetId never gives this value: callers keep it for "no item".
inline constexpr ULONGLONG kNoItem = ~0ull;

// SetMode values.
enum FetchMode : LONG {
    kModeAny = 0,   // any successful response body is kept
    kModeImage = 1, // the body must be an image (Content-Type and signature), else the item fails
};

} // namespace tessary

struct IFetchManager;
struct IFetchItem;

// Slot 3 GetManager.
struct IFetchEntry : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetManager(IFetchManager** manager) = 0; // 3
};

// Reached through IFetchEntry::GetManager. Also answers QueryInterface for IFetchBatch and
// IConnectionPointContainer (one connection point, for IFetchEvents).
struct IFetchManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateItem(IFetchItem** item) = 0; // 3
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;                       // 4
    // Cancels all unfinished work and ends the worker threads; items keep their last state
    // (unfinished ones fail). The manager accepts no more items afterwards.
    virtual HRESULT STDMETHODCALLTYPE Stop(LONG reserved) = 0; // 5
    // The known item whose URL equals url exactly (S_OK), or *item = nullptr and S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE FindItem(BSTR url, IFetchItem** item) = 0; // 6
};

// One fetch. Prepare it with SetUrl, SetCookieFolder and SetMode, then Submit it; call
// SetExtraText or SetNoExtraText right after Submit (an item starts only once one of them was
// called, or 200 ms after Submit at the latest).
struct IFetchItem : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetUrl(BSTR url) = 0;              // 3
    virtual HRESULT STDMETHODCALLTYPE GetUrl(BSTR* url) = 0;             // 4
    virtual HRESULT STDMETHODCALLTYPE Reserved5() { return E_NOTIMPL; }  // 5
    virtual HRESULT STDMETHODCALLTYPE Reserved6() { return E_NOTIMPL; }  // 6
    virtual HRESULT STDMETHODCALLTYPE Reserved7() { return E_NOTIMPL; }  // 7
    virtual HRESULT STDMETHODCALLTYPE Reserved8() { return E_NOTIMPL; }  // 8
    virtual HRESULT STDMETHODCALLTYPE Reserved9() { return E_NOTIMPL; }  // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() { return E_NOTIMPL; } // 10
    virtual HRESULT STDMETHODCALLTYPE SetMode(LONG mode) = 0;            // 11
    virtual HRESULT STDMETHODCALLTYPE Reserved12() { return E_NOTIMPL; } // 12
    // A folder of cookie files in the "Netscape cookies.txt" format; the matching cookies are sent.
    virtual HRESULT STDMETHODCALLTYPE SetCookieFolder(BSTR folder) = 0;   // 13
    virtual HRESULT STDMETHODCALLTYPE GetSaveFolder(BSTR* folder) = 0;    // 14
    virtual HRESULT STDMETHODCALLTYPE Reserved15() { return E_NOTIMPL; }  // 15
    virtual HRESULT STDMETHODCALLTYPE GetFileName(BSTR* name) = 0;        // 16
    virtual HRESULT STDMETHODCALLTYPE Submit(IFetchManager* manager) = 0; // 17
    virtual HRESULT STDMETHODCALLTYPE Reserved18() { return E_NOTIMPL; }  // 18
    virtual HRESULT STDMETHODCALLTYPE Reserved19() { return E_NOTIMPL; }  // 19
    virtual HRESULT STDMETHODCALLTYPE Reserved20() { return E_NOTIMPL; }  // 20
    virtual HRESULT STDMETHODCALLTYPE Reserved21() { return E_NOTIMPL; }  // 21
    virtual HRESULT STDMETHODCALLTYPE GetId(ULONGLONG* id) = 0;           // 22
    virtual HRESULT STDMETHODCALLTYPE Reserved23() { return E_NOTIMPL; }  // 23
    virtual HRESULT STDMETHODCALLTYPE SetNoExtraText(LONG value) = 0;     // 24
    virtual HRESULT STDMETHODCALLTYPE Reserved25() { return E_NOTIMPL; }  // 25
    // The page on which the image appeared; sent as the Referer.
    virtual HRESULT STDMETHODCALLTYPE SetExtraText(BSTR text) = 0; // 26
};

// Slot 5 GetState; slots 3 and 4 reserved.
struct IFetchItemState : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() { return E_NOTIMPL; } // 3
    virtual HRESULT STDMETHODCALLTYPE Reserved4() { return E_NOTIMPL; } // 4
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG* state) = 0;        // 5
};

// Identifiers are the 64-bit values of IFetchItem::GetId (low half first in memory).
struct IFetchBatch : public IUnknown {
    // Moves the given unstarted items to the front of the queue, in the given order.
    virtual HRESULT STDMETHODCALLTYPE ApplyToItems(const ULONGLONG* ids, ULONG count) = 0; // 3
    // Cancels the given items' work, deletes partial files and forgets the items (FindItem no
    // longer returns them). Files of finished items stay in the cache.
    virtual HRESULT STDMETHODCALLTYPE ReleaseItems(const ULONGLONG* ids, ULONG count) = 0; // 4
};

// Implemented by the caller. value is the item's new state.
struct IFetchEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnItemEvent(LONG value, IFetchItem* item) = 0; // 3
};

#define TESSARY_IID(iface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                        \
    inline constexpr IID IID_##iface = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};

TESSARY_IID(IFetchEntry, 0xC2837E49, 0x4113, 0x4F8D, 0x8A, 0x7F, 0x52, 0xFA, 0x6A, 0x5A, 0x1A, 0x0A)
TESSARY_IID(IFetchManager, 0xB3A993E8, 0x709D, 0x4BC5, 0x85, 0xEF, 0xB8, 0x9D, 0x3A, 0x6C, 0x70, 0x29)
TESSARY_IID(IFetchItem, 0xD6E63EFB, 0xD883, 0x4BBA, 0xBC, 0xC1, 0x21, 0xBC, 0x71, 0xAA, 0x50, 0x91)
TESSARY_IID(IFetchItemState, 0x18544471, 0x7E50, 0x4235, 0xA0, 0x6A, 0x21, 0xB0, 0x68, 0x58, 0x30, 0x58)
TESSARY_IID(IFetchBatch, 0xC576E6FF, 0x249B, 0x4127, 0x8F, 0x25, 0xFA, 0xE7, 0x9F, 0x77, 0x6B, 0xF8)
TESSARY_IID(IFetchEvents, 0xD6E5E7BD, 0xC96B, 0x4D83, 0xBB, 0x7B, 0x75, 0xF7, 0xEB, 0xA5, 0x73, 0x3C)
#undef TESSARY_IID

// __uuidof for smart pointers that use it.
#if defined(__MINGW32__) && defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IFetchEntry, 0xC2837E49, 0x4113, 0x4F8D, 0x8A, 0x7F, 0x52, 0xFA, 0x6A, 0x5A, 0x1A, 0x0A)
__CRT_UUID_DECL(IFetchManager, 0xB3A993E8, 0x709D, 0x4BC5, 0x85, 0xEF, 0xB8, 0x9D, 0x3A, 0x6C, 0x70, 0x29)
__CRT_UUID_DECL(IFetchItem, 0xD6E63EFB, 0xD883, 0x4BBA, 0xBC, 0xC1, 0x21, 0xBC, 0x71, 0xAA, 0x50, 0x91)
__CRT_UUID_DECL(IFetchItemState, 0x18544471, 0x7E50, 0x4235, 0xA0, 0x6A, 0x21, 0xB0, 0x68, 0x58, 0x30, 0x58)
__CRT_UUID_DECL(IFetchBatch, 0xC576E6FF, 0x249B, 0x4127, 0x8F, 0x25, 0xFA, 0xE7, 0x9F, 0x77, 0x6B, 0xF8)
__CRT_UUID_DECL(IFetchEvents, 0xD6E5E7BD, 0xC96B, 0x4D83, 0xBB, 0x7B, 0x75, 0xF7, 0xEB, 0xA5, 0x73, 0x3C)
#endif
