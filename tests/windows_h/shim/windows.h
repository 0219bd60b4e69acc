// A stand-in for <windows.h> off Windows, for one check only: the macros of
// the real header (wingdi.h, minwindef.h, winnt.h) whose names a C++ header
// could also use, defined as the real one defines them.
#ifndef DADAZAVA_TESTS_WINDOWS_H_SHIM
#define DADAZAVA_TESTS_WINDOWS_H_SHIM

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define BI_JPEG 4L
#define BI_PNG 5L
#define ERROR 0
#define TRUE 1
#define FALSE 0
#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define DELETE (0x00010000L)
#define near
#define far
#define interface struct
#define small char
#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef int BOOL;
typedef long LONG;
typedef void* HANDLE;

#endif
