// The Windows build's side of win_api.h: the five calls are kernel32's and
// user32's own functions, imported from the system DLLs through mingw's
// import libraries, so this file adds no code. It states what that build
// relies on. In the 32-bit build a wrongly sized argument type would also
// change a stdcall import's decorated name (LocalAlloc@8, ReadFile@20) and
// fail the link.
#include "winapi/win_api.h"

#if !defined(_WIN32)
#error "win_api_windows.cpp belongs to the Windows build; elsewhere win_api_portable.cpp serves"
#endif

static_assert(sizeof(BOOL) == 4 && sizeof(UINT) == 4 && sizeof(DWORD) == 4 && sizeof(WORD) == 2,
              "the fixed-width Windows types");
static_assert(sizeof(LONG_PTR) == sizeof(void*) && sizeof(UINT_PTR) == sizeof(void*) &&
                  sizeof(SIZE_T) == sizeof(void*) && sizeof(HANDLE) == sizeof(void*),
              "the pointer-sized Windows types");
#if defined(_WIN64)
static_assert(sizeof(void*) == 8, "Dadazava.sph is a 64-bit module");
#else
static_assert(sizeof(void*) == 4, "Dadazava.spi is a 32-bit module: every argument is 32 bits");
#endif
