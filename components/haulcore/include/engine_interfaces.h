// The download engine's COM interfaces, shared by Pelidrop (the caller) and Haulcore.dll (the
// component). Every vtable slot is fixed: slots 0-2 are IUnknown, and a slot the contract leaves
// unnamed is a Reserved method that the engine answers with E_NOTIMPL. Never reorder, insert or
// remove a method here: both sides of the DLL boundary are compiled from this file.
//
// Conventions: texts in are wide strings (null is taken as empty), texts out are BSTRs that the
// caller frees; ids and sizes are signed 64-bit; an output interface slot must be null on entry.
// Sizes and ids are only meaningful while the task lives in the engine; operations on a task that
// was deleted fail with E_FAIL (a caller may still hold the object).
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

namespace engine {

// Task kinds (ITask::GetKind, IDownloadEngine::CreateTask).
constexpr LONG kKindWeb = 16;  // http, https or ftp link
constexpr LONG kKindBt = 32;   // BitTorrent seed file
constexpr LONG kKindEd2k = 48; // ed2k://|file|...|/ link

// Task states (ITask::GetState).
constexpr LONG kStateStarting = -1;  // queued for a transfer slot, or being started
constexpr LONG kStateConnecting = 0; // has a slot; connecting, probing or waiting to retry
constexpr LONG kStateReceiving = 1;  // body bytes are arriving
constexpr LONG kStateFinishing = 2;  // all bytes on disk; checking and renaming to the final name
constexpr LONG kStatePaused = 10;    // stopped by the user, or never started
constexpr LONG kStateCompleted = 11; // the file is complete under its final name
constexpr LONG kStateFailed = 12;    // gave up; StartTask tries again from the bytes on disk

// ITaskEventSink::OnTaskEvent events.
constexpr LONG kEventSizeKnown = 3; // a probe learned the size (and maybe a better name)

// IDownloadEngine::AddTask result when the task was added now (S_OK: it was already there).
constexpr HRESULT kTaskAdded = 1;

// ITorrentInfo::GetFile kinds and IBtTask selection flags.
constexpr LONG kFilePreselected = 1;
constexpr LONG kFileUnselected = 2;
constexpr LONG kFileHidden = 3;
constexpr LONG kSelectDownload = 1;

// ILinkParser start-up calls as Pelidrop makes them.
constexpr LONG kParserStartupMode = 0;
constexpr LONG kConfigRetries = 0;         // ILinkParser::Configure option: retries of transient failures
constexpr LONG kConfigConnections = 1;     // connections per task when the server takes ranges (1..16)
constexpr LONG kConfigLowSpeedSeconds = 2; // a connection under 1 KiB/s this long is dropped (1..3600)

} // namespace engine

// {D556E4D2-AA51-4B7C-85DD-BE6F8BE2251A}: the class whose factory creates IDownloadEngine.
inline constexpr CLSID CLSID_HaulcoreEngine = {
    0xD556E4D2, 0xAA51, 0x4B7C, {0x85, 0xDD, 0xBE, 0x6F, 0x8B, 0xE2, 0x25, 0x1A}};

struct ITask;
struct ITaskList;
struct ITorrentInfo;
struct ITaskEventSink;

#define PD_RESERVED_SLOT(n) virtual HRESULT STDMETHODCALLTYPE Reserved##n() = 0

// Implemented by the caller; the engine calls it on the thread that set it (see IUrlTask).
struct ITaskEventSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnTaskEvent(ITask* task, LONG event) = 0; // 3
};

struct ITask : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetKind(LONG* kind) = 0; // 3
    virtual HRESULT STDMETHODCALLTYPE GetId(LONGLONG* id) = 0; // 4
    PD_RESERVED_SLOT(5);
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG* state) = 0;              // 6
    virtual HRESULT STDMETHODCALLTYPE GetTotalSize(LONGLONG* size) = 0;       // 7: 0 = unknown
    virtual HRESULT STDMETHODCALLTYPE GetDoneSize(LONGLONG* size) = 0;        // 8: bytes on disk
    virtual HRESULT STDMETHODCALLTYPE GetSpeed(LONGLONG* bytesPerSecond) = 0; // 9
    PD_RESERVED_SLOT(10);
    virtual HRESULT STDMETHODCALLTYPE IsRunning(LONG* running) = 0;    // 11: 1 while queued or transferring
    virtual HRESULT STDMETHODCALLTYPE SetSavePath(LPCWSTR folder) = 0; // 12
    virtual HRESULT STDMETHODCALLTYPE GetSavePath(BSTR* folder) = 0;   // 13: always ends in '\'
    virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR name) = 0;   // 14: made safe by the engine
    virtual HRESULT STDMETHODCALLTYPE GetFileName(BSTR* name) = 0;     // 15
    PD_RESERVED_SLOT(16);
    PD_RESERVED_SLOT(17);
    PD_RESERVED_SLOT(18);
    PD_RESERVED_SLOT(19);
    PD_RESERVED_SLOT(20);
    PD_RESERVED_SLOT(21);
    PD_RESERVED_SLOT(22);
    PD_RESERVED_SLOT(23);
    PD_RESERVED_SLOT(24);
    PD_RESERVED_SLOT(25);
    PD_RESERVED_SLOT(26);
    PD_RESERVED_SLOT(27);
    virtual HRESULT STDMETHODCALLTYPE Restart() = 0;                   // 28: drop the bytes, state paused
    virtual HRESULT STDMETHODCALLTYPE SetOpenWhenDone(LONG open) = 0;  // 29
    virtual HRESULT STDMETHODCALLTYPE GetOpenWhenDone(LONG* open) = 0; // 30
};

struct IUrlTask : public ITask {
    // The sink gets its events on the thread that called SetEventSink, through that thread's
    // message loop. Null removes it.
    virtual HRESULT STDMETHODCALLTYPE SetEventSink(ITaskEventSink* sink) = 0; // 31
    virtual HRESULT STDMETHODCALLTYPE SetUrl(LPCWSTR url) = 0;                // 32
    virtual HRESULT STDMETHODCALLTYPE GetUrl(BSTR* url) = 0;                  // 33
    virtual HRESULT STDMETHODCALLTYPE SetReferrer(LPCWSTR referrer) = 0;      // 34
    PD_RESERVED_SLOT(35);
    virtual HRESULT STDMETHODCALLTYPE SetCookie(LPCWSTR cookie) = 0; // 36: sent only to the link's host
};

struct IEd2kTask : public ITask {
    PD_RESERVED_SLOT(31);
    virtual HRESULT STDMETHODCALLTYPE SetUrl(LPCWSTR link) = 0;          // 32
    virtual HRESULT STDMETHODCALLTYPE GetUrl(BSTR* link) = 0;            // 33
    virtual HRESULT STDMETHODCALLTYPE SetReferrer(LPCWSTR referrer) = 0; // 34
};

struct IBtTask : public ITask {
    PD_RESERVED_SLOT(31);
    PD_RESERVED_SLOT(32);
    virtual HRESULT STDMETHODCALLTYPE SetTorrentFile(LPCWSTR path) = 0; // 33
    PD_RESERVED_SLOT(34);
    PD_RESERVED_SLOT(35);
    // flags[i] & kSelectDownload: download file i of the seed file.
    virtual HRESULT STDMETHODCALLTYPE SetFileSelection(const LONG* flags, LONG count) = 0; // 36
    PD_RESERVED_SLOT(37);
    // In: *count = room in flags (flags may be null with *count 0). Out: *count = number of files;
    // flags filled up to the room given.
    virtual HRESULT STDMETHODCALLTYPE GetFileSelection(LONG* count, LONG* flags) = 0; // 38
    virtual HRESULT STDMETHODCALLTYPE GetTorrentFile(BSTR* path) = 0;                 // 39
};

struct ITaskList : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;             // 3
    virtual HRESULT STDMETHODCALLTYPE GetItem(LONG index, ITask** task) = 0; // 4
};

struct ITorrentInfo : public IUnknown {
    PD_RESERVED_SLOT(3);
    virtual HRESULT STDMETHODCALLTYPE GetTitle(BSTR* title) = 0;     // 4
    virtual HRESULT STDMETHODCALLTYPE GetFileCount(LONG* count) = 0; // 5
    // name: the file's path inside the torrent ('\'-separated, made safe); text: its folder part
    // (empty for a file at the top); kind: engine::kFilePreselected etc.
    virtual HRESULT STDMETHODCALLTYPE GetFile(LONG index, BSTR* name, BSTR* text, LONG* kind,
                                              LONGLONG* size) = 0; // 6
};

struct IDownloadEngine : public IUnknown {
    PD_RESERVED_SLOT(3);
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;                          // 4: stop transfers, save
    virtual HRESULT STDMETHODCALLTYPE CreateTask(LONG kind, ITask** task) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE AddTask(ITask* task) = 0;                // 6: engine::kTaskAdded
    // Learns size and name of a web task that is not added yet, fires kEventSizeKnown on its sink.
    virtual HRESULT STDMETHODCALLTYPE BeginProbe(ITask* task) = 0;     // 7
    virtual HRESULT STDMETHODCALLTYPE TakeProbeTask(ITask** task) = 0; // 8
    // 0 keeps the probe task as an added task of the engine, 1 drops it.
    virtual HRESULT STDMETHODCALLTYPE EndProbe(LONG discard) = 0; // 9
    PD_RESERVED_SLOT(10);
    virtual HRESULT STDMETHODCALLTYPE StartTask(ITask* task) = 0;                   // 11
    virtual HRESULT STDMETHODCALLTYPE PauseTask(LONGLONG id) = 0;                   // 12
    virtual HRESULT STDMETHODCALLTYPE DeleteTask(LONGLONG id, LONG deleteFile) = 0; // 13
    PD_RESERVED_SLOT(14);
    virtual HRESULT STDMETHODCALLTYPE GetTaskList(LONG all, ITaskList** list) = 0; // 15
    PD_RESERVED_SLOT(16);
    PD_RESERVED_SLOT(17);
    PD_RESERVED_SLOT(18);
    virtual HRESULT STDMETHODCALLTYPE GetRunningCount(LONG* count) = 0; // 19: transferring now
    virtual HRESULT STDMETHODCALLTYPE GetPendingCount(LONG* count) = 0; // 20: waiting for a slot
};

struct IEngineStartup : public IUnknown {
    PD_RESERVED_SLOT(3);
    PD_RESERVED_SLOT(4);
    PD_RESERVED_SLOT(5);
    PD_RESERVED_SLOT(6);
    PD_RESERVED_SLOT(7);
    PD_RESERVED_SLOT(8);
    PD_RESERVED_SLOT(9);
    PD_RESERVED_SLOT(10);
    PD_RESERVED_SLOT(11);
    PD_RESERVED_SLOT(12);
    PD_RESERVED_SLOT(13);
    PD_RESERVED_SLOT(14);
    PD_RESERVED_SLOT(15);
    PD_RESERVED_SLOT(16);
    PD_RESERVED_SLOT(17);
    PD_RESERVED_SLOT(18);
    PD_RESERVED_SLOT(19);
    PD_RESERVED_SLOT(20);
    PD_RESERVED_SLOT(21);
    PD_RESERVED_SLOT(22);
    PD_RESERVED_SLOT(23);
    PD_RESERVED_SLOT(24);
    // Loads the task store (once); *result = number of tasks loaded. Fails when the store folder
    // cannot be created.
    virtual HRESULT STDMETHODCALLTYPE Startup(LONG* result) = 0; // 25
};

struct ILinkParser : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Startup(LONG mode) = 0; // 3: engine::kParserStartupMode
    PD_RESERVED_SLOT(4);
    PD_RESERVED_SLOT(5);
    // S_OK for an http, https or ftp link: canonical link, host, proposed file name (may be
    // empty), path. S_FALSE or an error otherwise; outputs are then null.
    virtual HRESULT STDMETHODCALLTYPE ParseUrl(LPCWSTR link, BSTR* canonical, BSTR* host, BSTR* fileName,
                                               BSTR* path) = 0;                           // 6
    virtual HRESULT STDMETHODCALLTYPE OpenTorrent(LPCWSTR path, ITorrentInfo** info) = 0; // 7
    // S_OK for ed2k://|file|name|size|hash|/: size, file name (made safe), hash (32 hex digits).
    virtual HRESULT STDMETHODCALLTYPE ParseEd2k(LPCWSTR link, LONGLONG* size, BSTR* name,
                                                BSTR* hash) = 0; // 8
    // (engine::kConfigRetries, n): retries of transient failures per transfer (0..100);
    // kConfigConnections (default 8) and kConfigLowSpeedSeconds (default 30) likewise.
    virtual HRESULT STDMETHODCALLTYPE Configure(LONG option, LONG value) = 0; // 9
};

#undef PD_RESERVED_SLOT

#define PD_ENGINE_IID(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                        \
    inline constexpr IID IID_##itf = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
PD_ENGINE_IID(IDownloadEngine, 0xF2CA1E75, 0x6BD0, 0x4A85, 0xB7, 0xDC, 0x52, 0x3A, 0x09, 0xBD, 0x25, 0x28)
PD_ENGINE_IID(IEngineStartup, 0xC77C83C1, 0xA513, 0x494C, 0xAB, 0x77, 0x78, 0xC2, 0x94, 0xAF, 0xBA, 0x45)
PD_ENGINE_IID(ILinkParser, 0x0F2C9E9E, 0x96C8, 0x4323, 0xAD, 0x40, 0x8D, 0xED, 0x75, 0x14, 0x84, 0xF6)
PD_ENGINE_IID(IUrlTask, 0xC23EED5A, 0xF16C, 0x452A, 0xBE, 0x35, 0x42, 0xD4, 0x3A, 0x23, 0x74, 0xF3)
PD_ENGINE_IID(IEd2kTask, 0x45A89309, 0xC940, 0x42A9, 0x83, 0xE7, 0x02, 0x25, 0xDF, 0xA7, 0xE9, 0x2D)
PD_ENGINE_IID(IBtTask, 0x912C5DE7, 0xBABB, 0x4A98, 0x83, 0x49, 0xC7, 0x5A, 0x0C, 0x97, 0x5E, 0xA3)
PD_ENGINE_IID(ITask, 0x12DFD52F, 0x0418, 0x44A3, 0x80, 0x3A, 0x42, 0x74, 0x5B, 0x85, 0x23, 0x0B)
PD_ENGINE_IID(ITaskList, 0xB7F8A873, 0xC19C, 0x4AFB, 0xB1, 0xEB, 0xAE, 0x3B, 0xF8, 0x20, 0xB6, 0xD2)
PD_ENGINE_IID(ITorrentInfo, 0x69042377, 0xA988, 0x441A, 0xA0, 0x93, 0xFA, 0x81, 0xA7, 0xC7, 0x69, 0xFC)
PD_ENGINE_IID(ITaskEventSink, 0x84704AF5, 0x0A63, 0x4AA0, 0x97, 0x62, 0x88, 0xBF, 0x54, 0xB8, 0xE4, 0x34)
#undef PD_ENGINE_IID

#ifdef __MINGW32__
// __uuidof(IFoo) for ComPtr-style helpers.
__CRT_UUID_DECL(IDownloadEngine, 0xF2CA1E75, 0x6BD0, 0x4A85, 0xB7, 0xDC, 0x52, 0x3A, 0x09, 0xBD, 0x25, 0x28)
__CRT_UUID_DECL(IEngineStartup, 0xC77C83C1, 0xA513, 0x494C, 0xAB, 0x77, 0x78, 0xC2, 0x94, 0xAF, 0xBA, 0x45)
__CRT_UUID_DECL(ILinkParser, 0x0F2C9E9E, 0x96C8, 0x4323, 0xAD, 0x40, 0x8D, 0xED, 0x75, 0x14, 0x84, 0xF6)
__CRT_UUID_DECL(IUrlTask, 0xC23EED5A, 0xF16C, 0x452A, 0xBE, 0x35, 0x42, 0xD4, 0x3A, 0x23, 0x74, 0xF3)
__CRT_UUID_DECL(IEd2kTask, 0x45A89309, 0xC940, 0x42A9, 0x83, 0xE7, 0x02, 0x25, 0xDF, 0xA7, 0xE9, 0x2D)
__CRT_UUID_DECL(IBtTask, 0x912C5DE7, 0xBABB, 0x4A98, 0x83, 0x49, 0xC7, 0x5A, 0x0C, 0x97, 0x5E, 0xA3)
__CRT_UUID_DECL(ITask, 0x12DFD52F, 0x0418, 0x44A3, 0x80, 0x3A, 0x42, 0x74, 0x5B, 0x85, 0x23, 0x0B)
__CRT_UUID_DECL(ITaskList, 0xB7F8A873, 0xC19C, 0x4AFB, 0xB1, 0xEB, 0xAE, 0x3B, 0xF8, 0x20, 0xB6, 0xD2)
__CRT_UUID_DECL(ITorrentInfo, 0x69042377, 0xA988, 0x441A, 0xA0, 0x93, 0xFA, 0x81, 0xA7, 0xC7, 0x69, 0xFC)
__CRT_UUID_DECL(ITaskEventSink, 0x84704AF5, 0x0A63, 0x4AA0, 0x97, 0x62, 0x88, 0xBF, 0x54, 0xB8, 0xE4, 0x34)
#endif
