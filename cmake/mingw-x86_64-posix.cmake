# The build that is tested: this machine's kernel cannot execute 32-bit Linux programs, so only
# 64-bit wine runs here and the programs are built for x64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(PD_TOOLCHAIN x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
