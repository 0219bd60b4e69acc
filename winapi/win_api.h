// The Windows types and calls the module uses, and nothing more.
//
// In the Windows build the calls are the real kernel32/user32 functions,
// imported from the system DLLs. Everywhere else they are served by the
// portable layer in win_api_portable.cpp, which keeps the same terms:
// a block is zero-filled when its flags ask for it, and its handle is its
// address; a file handle is a POSIX file descriptor.
#ifndef DADAZAVA_WINAPI_WIN_API_H
#define DADAZAVA_WINAPI_WIN_API_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define WINAPI __stdcall
#define DADAZAVA_IMPORT __declspec(dllimport)
#else
#define WINAPI
#define DADAZAVA_IMPORT
#endif

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
// Pointer-sized integers: 32 bits in the 32-bit build, 64 in a 64-bit one.
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using SIZE_T = std::size_t;

using HANDLE = void*;
using HLOCAL = void*;
using HWND = void*;
using HINSTANCE = void*;
using LPVOID = void*;
using LPCSTR = const char*;
using LPSTR = char*;
using FARPROC = void*;

constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

// LMEM_FIXED | LMEM_ZEROINIT; LMEM_FIXED alone leaves the block's bytes as
// they come.
constexpr UINT LPTR = 0x40;
constexpr UINT LMEM_FIXED = 0x0;
constexpr UINT LMEM_ZEROINIT = 0x40;
constexpr UINT MB_OK = 0x0;

extern "C" {
DADAZAVA_IMPORT HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
// Only to give back an output block when its partner cannot be had.
DADAZAVA_IMPORT HLOCAL WINAPI LocalFree(HLOCAL block);
DADAZAVA_IMPORT BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read,
                                     LPVOID overlapped);
DADAZAVA_IMPORT int WINAPI lstrlenA(LPCSTR text);
DADAZAVA_IMPORT int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
}

#endif
