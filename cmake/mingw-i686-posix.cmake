# The 32-bit build of the programs, for Windows machines; it cannot run under this machine's wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(PD_TOOLCHAIN i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
