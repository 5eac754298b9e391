// A shared block's mutex held by someone else for as long as the test likes: the stand-in for a
// hostile process on the same desktop that takes the lock and never gives it back.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace pdtest {

// Runs `operation` on its own thread while the mutex of the block `blockName` is kept by another
// thread. The keeper queues behind the operation's open (which must still succeed) and takes the
// lock the moment open gives it back, so the operation meets a held lock in its own lock call.
// True when the operation ended by itself within `ms` milliseconds; the lock is given back
// afterwards either way and both threads are joined.
template <class F> bool EndsWhileLockIsHeld(const char* blockName, F operation, int ms = 15000) {
    const std::string mutexName = std::string(blockName) + "{0552B021-385F-42ff-9575-B13473D97923}";
    HANDLE mutex = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName.c_str());
    if (!mutex || ::WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) {
        if (mutex)
            ::CloseHandle(mutex);
        return false;
    }
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        operation();
        ended = true;
    });
    ::Sleep(300); // the operation waits inside open
    std::thread keeper([&] {
        if (::WaitForSingleObject(mutex, 30000) != WAIT_OBJECT_0)
            return;
        ::WaitForSingleObject(release, 60000);
        ::ReleaseMutex(mutex);
    });
    ::Sleep(300); // the keeper queues behind it
    ::ReleaseMutex(mutex);
    for (int waited = 0; waited < ms && !ended; waited += 50)
        ::Sleep(50);
    const bool result = ended;
    ::SetEvent(release);
    keeper.join();
    worker.join();
    ::CloseHandle(release);
    ::CloseHandle(mutex);
    return result;
}

} // namespace pdtest
