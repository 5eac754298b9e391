/*
 * Opens a shared-memory block and its mutex by name and hands out the data area behind a 4-byte
 * size header. open() holds the mutex while it maps the block and writes the header, then releases
 * it; later access goes through lock() and unlock(). Failures once the mutex is open go through
 * fail_and_close(), which leaves the object closed and the cause in the last-error slot.
 */
#include "common/share_memory.h"

#include <cstring>
#include <string>

#include "common/last_error.h"

namespace om::win32::multiprocess {
namespace {
constexpr DWORD kOpenWaitMs = 10000;
// Mutexes and mappings share one namespace in Windows, so each needs its own name. Processes
// sharing a block must use the same suffixes.
constexpr char kMutexSuffix[] = "{0552B021-385F-42ff-9575-B13473D97923}";
constexpr char kMappingSuffix[] = "{00D765BD-E15C-49fc-85F3-8D9175531AEF}";
constexpr size_t kHeaderBytes = 4;

// Gets the mutex for open(). An abandoned mutex is owned after the wait too; it is given back
// so that a failed open never leaves this thread owning it.
bool acquire_for_open(HANDLE mutex) {
    const DWORD r = ::WaitForSingleObject(mutex, kOpenWaitMs);
    if (r == WAIT_OBJECT_0)
        return true;
    if (r == WAIT_ABANDONED) {
        ::ReleaseMutex(mutex);
        ::SetLastError(ERROR_ABANDONED_WAIT_0);
    } else if (r == WAIT_TIMEOUT) {
        ::SetLastError(WAIT_TIMEOUT);
    }
    return false;
}
} // namespace

share_memory::~share_memory() {
    close();
}

void share_memory::init_data(void* data, uint32_t size) {
    std::memset(data, 0, size);
}

bool share_memory::fail_and_close(bool release_mutex) {
    // Saved first because the clean-up calls can overwrite it. Pass true only when this thread
    // owns the mutex.
    const DWORD error = ::GetLastError();
    if (release_mutex && mutex_)
        ::ReleaseMutex(mutex_.get());
    close();
    ::SetLastError(error);
    return false;
}

bool share_memory::open(const char* name, uint32_t size, bool open_existing, bool read_only) {
    if (read_only && !open_existing) {
        set_last_error(kErrorWrongInputParameter);
        return false;
    }
    if (mapping_ || mutex_ || !name || !*name)
        return false;
    // The header is added to size below: at the limit, 0xFFFFFFFB + 4 is 0xFFFFFFFF and still fits
    // 32 bits.
    if (!open_existing && (size == 0 || size > 0xFFFFFFFFu - kHeaderBytes))
        return false;

    const std::string mutex_name = std::string(name) + kMutexSuffix;
    const std::string mapping_name = std::string(name) + kMappingSuffix;

    bool created = false;
    if (!open_existing) {
        mutex_.reset(::CreateMutexA(nullptr, TRUE, mutex_name.c_str()));
        if (!mutex_)
            return false;
        // Read before another call changes it. A new mutex already belongs to this thread, through
        // the TRUE above.
        created = ::GetLastError() != ERROR_ALREADY_EXISTS;
        // An existing mutex was not given to us by the create call.
        if (!created && !acquire_for_open(mutex_.get()))
            return fail_and_close(false);
        // An existing mapping keeps its old length, whatever size is asked for here.
        mapping_.reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            size + static_cast<DWORD>(kHeaderBytes), mapping_name.c_str()));
        if (!mapping_)
            return fail_and_close(true);
        view_.reset(::MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    } else {
        // TRUE makes the handle inheritable; it does not take ownership, so the wait follows.
        mutex_.reset(::OpenMutexA(MUTEX_ALL_ACCESS, TRUE, mutex_name.c_str()));
        if (!mutex_)
            return fail_and_close(false);
        if (!acquire_for_open(mutex_.get()))
            return fail_and_close(false);
        const DWORD access = read_only ? FILE_MAP_READ : FILE_MAP_READ | FILE_MAP_WRITE;
        mapping_.reset(::OpenFileMappingA(access, FALSE, mapping_name.c_str()));
        if (!mapping_)
            return fail_and_close(true);
        view_.reset(::MapViewOfFile(mapping_.get(), access, 0, 0, 0));
    }
    if (!view_)
        return fail_and_close(true);

    // The header is written by others too; how far the view really reaches is what bounds size().
    MEMORY_BASIC_INFORMATION info{};
    // RegionSize counts whole pages: with 4096-byte pages, a size of 100 needs 104 bytes and gives
    // 4096 here.
    view_bytes_ = ::VirtualQuery(view_.get(), &info, sizeof info) ? info.RegionSize : 0;
    if (view_bytes_ < kHeaderBytes) {
        ::SetLastError(ERROR_INVALID_DATA);
        return fail_and_close(true);
    }

    if (!open_existing) {
        // The header goes first because this->size() reads it back for init_data(), which runs
        // with the mutex held.
        std::memcpy(view_.get(), &size, kHeaderBytes);
        if (created)
            init_data(static_cast<char*>(view_.get()) + kHeaderBytes, this->size());
    }
    ::ReleaseMutex(mutex_.get());
    return true;
}

void* share_memory::lock(DWORD timeout_ms) {
    if (!mutex_ || !mapping_ || !view_)
        return nullptr;
    const DWORD r = ::WaitForSingleObject(mutex_.get(), timeout_ms);
    if (r == WAIT_OBJECT_0)
        return static_cast<char*>(view_.get()) + kHeaderBytes;
    // The previous owner died holding it: we own it now, but the data may be half written.
    // Report failure and do not keep the ownership.
    if (r == WAIT_ABANDONED) {
        ::ReleaseMutex(mutex_.get());
        ::SetLastError(ERROR_ABANDONED_WAIT_0);
    }
    return nullptr;
}

void share_memory::unlock() {
    if (mutex_ && mapping_)
        ::ReleaseMutex(mutex_.get());
}

// Does not release the mutex, so unlock first. The block lives until the last handle and view in
// any process are gone.
void share_memory::close() {
    view_.reset();
    view_bytes_ = 0;
    mutex_.reset();
    mapping_.reset();
}

void* share_memory::data() const {
    return view_ ? static_cast<char*>(view_.get()) + kHeaderBytes : nullptr;
}

uint32_t share_memory::size() const {
    if (!view_)
        return 0;
    uint32_t stored;
    std::memcpy(&stored, view_.get(), kHeaderBytes);
    // open() refuses views under 4 bytes, so this cannot wrap. A 4096-byte view has room for 4092,
    // and a header of 5000 then yields 4092.
    const size_t room = view_bytes_ - kHeaderBytes;
    return stored > room ? static_cast<uint32_t>(room) : stored;
}

} // namespace om::win32::multiprocess
