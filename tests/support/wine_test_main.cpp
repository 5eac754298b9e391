// Entry of the Windows test programs (built with -municode, so the entry is wmain). Programs built
// with PD_TEST_OLE initialise OLE first, as Pelidrop does before it binds the graphics library.
#include <gtest/gtest.h>

#if PD_TEST_OLE
#include <objbase.h>
#endif

int wmain(int argc, wchar_t** argv) {
#if PD_TEST_OLE
    ::OleInitialize(nullptr);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#if PD_TEST_OLE
    ::OleUninitialize();
#endif
    return result;
}
