// The six functions a viewer calls, under their plain names.
#ifndef DADAZAVA_PLUGIN_PLUGIN_API_H
#define DADAZAVA_PLUGIN_PLUGIN_API_H

#include <cstddef>
#include <cstdint>

#include "winapi/win_api.h"

#if defined(_WIN32)
#define DADAZAVA_EXPORT  // the .def file names the exports
#else
#define DADAZAVA_EXPORT __attribute__((visibility("default")))
#endif

#pragma pack(push, 1)
// The viewer's picture information record, packed, with the field names of
// the viewer's interface (x_density beside colorDepth is theirs). In a
// 64-bit build two zero bytes stand before hInfo, so that it lies at offset 24.
struct PictureInfo {
  std::int32_t left;
  std::int32_t top;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t x_density;
  std::uint16_t y_density;
  std::int16_t colorDepth;
#if UINTPTR_MAX > 0xFFFFFFFFu
  std::uint8_t padding[2];
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(PictureInfo) == 32, "64-bit PictureInfo is 32 bytes");
static_assert(offsetof(PictureInfo, hInfo) == 24, "64-bit hInfo stands at offset 24");
#else
static_assert(sizeof(PictureInfo) == 26, "PictureInfo is 26 bytes");
static_assert(offsetof(PictureInfo, hInfo) == 22, "hInfo stands at offset 22");
#endif

extern "C" {
DADAZAVA_EXPORT int WINAPI GetPluginInfo(int infoNo, LPSTR buf, int bufLen);
DADAZAVA_EXPORT int WINAPI IsSupported(LPCSTR fileName, UINT_PTR source);
DADAZAVA_EXPORT int WINAPI GetPictureInfo(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags,
                                          PictureInfo* info);
DADAZAVA_EXPORT int WINAPI GetPicture(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags,
                                      HLOCAL* headerBlock, HLOCAL* pixelBlock,
                                      FARPROC progressCallback, LONG_PTR callbackData);
DADAZAVA_EXPORT int WINAPI GetPreview(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags,
                                      HLOCAL* headerBlock, HLOCAL* pixelBlock,
                                      FARPROC progressCallback, LONG_PTR callbackData);
DADAZAVA_EXPORT int WINAPI ConfigurationDlg(HWND parent, int function);
}

#endif
