// Entry of the Windows test programs (built with -municode, so the entry is wmain). OLE is
// initialised first, as the programs do before they bind the graphics library.
#include <gtest/gtest.h>

#include <objbase.h>

int wmain(int argc, wchar_t** argv) {
    ::OleInitialize(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ::OleUninitialize();
    return result;
}
