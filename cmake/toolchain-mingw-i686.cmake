# Debian's i686 mingw-w64 cross compiler: a 32-bit Windows build.
# Packages: g++-mingw-w64-i686, binutils-mingw-w64-i686, libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(DADAZAVA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
