# What the two mingw-w64 toolchains share; each sets DADAZAVA_MINGW_TRIPLE first.
# The win32 thread model: libstdc++ then needs no winpthread DLL.
set(CMAKE_C_COMPILER ${DADAZAVA_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${DADAZAVA_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${DADAZAVA_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${DADAZAVA_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${DADAZAVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib goes into the module itself: the static archive, not libz.dll.a.
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/${DADAZAVA_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "static zlib")
set(ZLIB_INCLUDE_DIR /usr/${DADAZAVA_MINGW_TRIPLE}/include CACHE PATH "zlib headers")
