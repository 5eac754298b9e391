// Pixmend's reading of the browser's cookie folder: the trailing-separator rule.
#include <gtest/gtest.h>

#include "repair/repair_manager.h"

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

} // namespace
