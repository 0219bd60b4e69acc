# Debian's x86_64 mingw-w64 cross compiler: a 64-bit Windows build.
# Packages: g++-mingw-w64-x86-64, binutils-mingw-w64-x86-64, libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(DADAZAVA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
