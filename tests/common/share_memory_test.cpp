// The shared-memory block between this process and real other processes (shm_peer.exe).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "common/last_error.h"
#include "common/share_memory.h"
#include "peer_process.h"
#include "toolkit/handles.h"

using om::win32::multiprocess::share_memory;
using testing_support::RunPeer;
using testing_support::StartPeer;
using testing_support::WaitPeer;

namespace {

// A shared-memory block is exercised from this process while shm_peer.exe plays the other side.
// Each test makes a Names object, whose counter value gives it its own block and event names, and
// passes those names on the peer's command line. Where timing matters, the peer signals the ready
// event once its state is set up and stays until the quit event is set. The peer reports through
// its exit code, where 0 means that its step succeeded.
std::atomic<int> g_counter{0};

// A block name and two events no other test uses.
struct Names {
    Names() {
        // The process id keeps parallel test runs apart and the counter keeps tests of one run
        // apart: the first object in process 1234 gets "1234_1".
        const std::wstring tag =
            std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++g_counter);
        block = L"pd_test_shm_" + tag;
        ready_name = L"pd_test_ready_" + tag;
        quit_name = L"pd_test_quit_" + tag;
        // Both events must exist before the peer starts, since it opens them by name and does not
        // create them. They are manual-reset, so a signal set before the other side waits is not
        // lost.
        ready.reset(::CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
        quit.reset(::CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
    }
    // Copying unit by unit is enough because the name holds ASCII characters alone.
    std::string narrow() const { return std::string(block.begin(), block.end()); }
    bool WaitReady() const { return ::WaitForSingleObject(ready.get(), 30000) == WAIT_OBJECT_0; }

    std::wstring block, ready_name, quit_name;
    tk::UniqueHandle ready, quit;
};

TEST(ShareMemory, BlockCreatedByPeerIsSeenWithItsDataAndCreateOverItKeepsTheData) {
    Names n;
    auto peer = StartPeer(L"shm_peer.exe",
                          L"create " + n.block + L" 64 \"翎速 data\" " + n.ready_name + L" " + n.quit_name);
    ASSERT_TRUE(peer);
    // The peer signals after writing and unlocking, so the text is complete from here on.
    ASSERT_TRUE(n.WaitReady());

    share_memory reader;
    // Open-existing mode takes size 0; the real size, 64, comes from the block itself.
    ASSERT_TRUE(reader.open(n.narrow().c_str(), 0, true));
    EXPECT_EQ(reader.size(), 64u);
    const char* data = static_cast<const char*>(reader.lock());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data), "\xE7\xBF\x8E\xE9\x80\x9F data");
    reader.unlock();
    // The block outlives this close because the peer keeps it open until quit is set.
    reader.close();

    // Create mode over the existing block: data kept, header rewritten with our size.
    share_memory creator;
    ASSERT_TRUE(creator.open(n.narrow().c_str(), 32));
    EXPECT_EQ(creator.size(), 32u);
    EXPECT_EQ(std::string(static_cast<const char*>(creator.data())), "\xE7\xBF\x8E\xE9\x80\x9F data");
    EXPECT_EQ(RunPeer(L"shm_peer.exe", L"check " + n.block + L" 32 \"翎速 data\""), 0u);

    ::SetEvent(n.quit.get());
    EXPECT_EQ(WaitPeer(peer), 0u);
}

TEST(ShareMemory, NewBlockHasItsSizeAndZeroDataAndPeersSeeWrites) {
    Names n;
    share_memory block;
    ASSERT_TRUE(block.open(n.narrow().c_str(), 100));
    EXPECT_EQ(block.size(), 100u);
    auto* data = static_cast<unsigned char*>(block.lock());
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(data[i], 0) << i;
    std::memcpy(data, "written here", 12);
    // The mutex must be free before the peer runs, as its check command locks the block before
    // comparing.
    block.unlock();
    EXPECT_EQ(RunPeer(L"shm_peer.exe", L"check " + n.block + L" 100 \"written here\""), 0u);
}

TEST(ShareMemory, OpenExistingOfMissingBlockFailsAtOnce) {
    Names n;
    share_memory block;
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(block.open(n.narrow().c_str(), 0, true));
    // Far below the 10 s a wait on the mutex would take: it must not wait at all.
    EXPECT_LT(::GetTickCount() - start, 5000u);
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.lock(0), nullptr);
}

TEST(ShareMemory, LockWithTimeoutZeroWhilePeerHoldsMutexReturnsNull) {
    Names n;
    share_memory block;
    ASSERT_TRUE(block.open(n.narrow().c_str(), 16));
    auto peer = StartPeer(L"shm_peer.exe", L"hold " + n.block + L" " + n.ready_name + L" " + n.quit_name);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(n.WaitReady());
    // The peer signalled ready while holding the mutex, so a zero timeout has to fail here.
    EXPECT_EQ(block.lock(0), nullptr);
    ::SetEvent(n.quit.get());
    EXPECT_EQ(WaitPeer(peer), 0u);
    EXPECT_NE(block.lock(0), nullptr);
    block.unlock();
}

TEST(ShareMemory, AbandonedMutexFailsTheLockAndLeavesCallerNotOwningIt) {
    Names n;
    share_memory block;
    ASSERT_TRUE(block.open(n.narrow().c_str(), 16));
    auto peer = StartPeer(L"shm_peer.exe", L"die-holding " + n.block + L" " + n.ready_name);
    ASSERT_TRUE(peer);
    // The peer must have ended first; its mutex becomes abandoned when its thread is gone.
    EXPECT_EQ(WaitPeer(peer), 0u);
    // Windows gives ownership to the waiter that finds a mutex abandoned, so lock has to release
    // it before returning null. Otherwise the try-lock peer below would exit with 1.
    EXPECT_EQ(block.lock(), nullptr);
    // Another process can take the mutex at once: this thread does not own it.
    EXPECT_EQ(RunPeer(L"shm_peer.exe", L"try-lock " + n.block), 0u);
    // And the block works normally afterwards.
    EXPECT_NE(block.lock(0), nullptr);
    block.unlock();
}

TEST(ShareMemory, RejectedArgumentsAndStates) {
    Names n;
    share_memory block;
    om::set_last_error(0);
    EXPECT_FALSE(block.open(n.narrow().c_str(), 16, false, true)); // read-only needs open-existing
    EXPECT_EQ(::GetLastError(), om::kErrorWrongInputParameter);
    EXPECT_FALSE(block.open("", 16));
    EXPECT_FALSE(block.open(nullptr, 16));
    EXPECT_FALSE(block.open(n.narrow().c_str(), 0));
    // Nothing was created by the failed calls.
    EXPECT_FALSE(share_memory().open(n.narrow().c_str(), 0, true));

    ASSERT_TRUE(block.open(n.narrow().c_str(), 16));
    // The refused second open must leave the first mapping as it was: still 16 bytes and still
    // lockable.
    EXPECT_FALSE(block.open(n.narrow().c_str(), 32)); // second open on an open object
    EXPECT_EQ(block.size(), 16u);
    ASSERT_NE(block.lock(0), nullptr);
    block.unlock();

    block.close();
    // A second close must do no harm, and the object then behaves like one not yet opened.
    block.close();
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_EQ(block.lock(0), nullptr);
}

TEST(ShareMemory, HeaderNeverClaimsMoreThanTheMappedView) {
    Names n;
    share_memory block;
    ASSERT_TRUE(block.open(n.narrow().c_str(), 16));
    const uint32_t lie = 0x7FFFFFFF;
    // The size field is the four bytes directly before the data.
    std::memcpy(static_cast<char*>(block.data()) - 4, &lie, 4); // a peer writes a bad header
    EXPECT_GE(block.size(), 16u);
    // The answer may exceed 16, since a view covers whole pages, but it must not follow the false
    // 0x7FFFFFFF.
    EXPECT_LT(block.size(), 1024u * 1024u);
}

TEST(ShareMemory, HandlesAreReleasedByCloseAndByTheDestructor) {
    Names n;
    DWORD before = 0, after = 0;
    // The two event handles of n are already open, so they are in both counts.
    ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &before));
    // Odd rounds close explicitly and even rounds leave it to the destructor, 25 each. A handle
    // leaked on either path would raise the count by at least 25.
    for (int i = 0; i < 50; ++i) {
        share_memory block;
        ASSERT_TRUE(block.open(n.narrow().c_str(), 4096));
        if (i % 2)
            block.close();
    }
    ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &after));
    EXPECT_EQ(before, after);
}

} // namespace
