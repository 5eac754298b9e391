// A named, page-file-backed shared-memory block shared with other processes. The first four
// bytes of the mapping hold the data size; a named mutex guards the data area.
// Lifetime: the object owns its three handles; closing or destroying it releases them. One
// object belongs to one thread. Callers open, lock, touch the data, unlock and close; they never
// keep a block open between uses.
#pragma once
#include <windows.h>

#include <cstdint>

#include "toolkit/handles.h"

namespace om::win32::multiprocess {

class share_memory {
  public:
    share_memory() = default;
    virtual ~share_memory();
    share_memory(const share_memory&) = delete;
    share_memory& operator=(const share_memory&) = delete;

    // open_existing false: create the block, or attach to an existing one and rewrite its header
    // with size. open_existing true: attach only; size is ignored. read_only needs open_existing
    // (else last error 20100001). Fails when the object is already open.
    bool open(const char* name, uint32_t size, bool open_existing = false, bool read_only = false);
    // The data area once the mutex is ours; null on timeout, on a closed object, and when the
    // previous owner died holding the mutex (the mutex is then released again).
    void* lock(DWORD timeout_ms = INFINITE);
    void unlock();
    // Safe on a closed object and more than once.
    void close();
    // The data area without waiting; null when closed.
    void* data() const;
    // Data size from the header, never more than the mapped view can hold; 0 when closed.
    uint32_t size() const;

  protected:
    // Called once by open when this object created the block. Zero-fills the data area.
    virtual void init_data(void* data, uint32_t size);

  private:
    bool fail_and_close(bool release_mutex);

    tk::UniqueHandle mapping_;
    tk::UniqueHandle mutex_;
    tk::UniqueView view_;
    size_t view_bytes_ = 0;
};

} // namespace om::win32::multiprocess
