// Pixmend's reading of the browser's cookie folder: the trailing-separator rule, and a lock that
// another process keeps.
#include <gtest/gtest.h>

#include <cwchar>

#include "common/share_memory.h"
#include "repair/repair_manager.h"
#include "tests/support/held_lock.h"

namespace {

TEST(RepairManager, CookieFolderEndsInOneBackslash) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"", L"\\"},
        {L"\\", L"\\"},
        {L"/", L"\\"},
        {L"C:\\Data\\Cookies", L"C:\\Data\\Cookies\\"},
        {L"C:\\Data\\Cookies\\\\\\", L"C:\\Data\\Cookies\\"},
        {L"C:\\Data\\Cookies//", L"C:\\Data\\Cookies\\"},
        {L"C:\\Data\\Cookies/\\", L"C:\\Data\\Cookies\\"},
        // Only the run of "\" and then the run of "/" go, in that order.
        {L"C:\\Data\\Cookies\\/", L"C:\\Data\\Cookies\\\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pixmend::NormalizeCookieFolder(c.in), c.out) << c.in;
}

// A process that keeps the cookie block's lock must not freeze start-up: the folder is then read
// as from a missing block.
TEST(RepairManager, AHeldCookieLockReadsAsAMissingBlock) {
    om::win32::multiprocess::share_memory block;
    ASSERT_TRUE(block.open(pixmend::kCookiePathBlockName, pixmend::kCookiePathBlockSize));
    auto* data = static_cast<wchar_t*>(block.lock());
    ASSERT_NE(data, nullptr);
    std::wcscpy(data, L"C:\\Data\\Cookies");
    block.unlock();

    pixmend::RepairManager unheld;
    unheld.Initialize(nullptr);
    EXPECT_EQ(unheld.CookieFolder(), L"C:\\Data\\Cookies\\");
    unheld.TearDown();

    pixmend::RepairManager held;
    EXPECT_TRUE(pdtest::EndsWhileLockIsHeld(pixmend::kCookiePathBlockName, [&] { held.Initialize(nullptr); }))
        << "start-up must go on by itself while the lock is held";
    EXPECT_EQ(held.CookieFolder(), L"\\");
    held.TearDown();
    block.close();
}

} // namespace
