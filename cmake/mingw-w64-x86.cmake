# Cross-compiling for 32-bit (x86) Windows with Debian's mingw-w64 (the posix thread
# model, for std::mutex): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86.cmake
set(NORVIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
