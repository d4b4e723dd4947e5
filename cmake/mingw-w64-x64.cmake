# Cross-compiling for 64-bit (x64) Windows with Debian's mingw-w64 (the posix thread
# model, for std::mutex): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x64.cmake
set(NORVIK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
