// GetPicture: an emblem from a file or from memory becomes two blocks of
// local memory for the viewer, a 40-byte BITMAPINFOHEADER and 24-bit rows.
#include <cstdint>
#include <cstring>

#include "dib/bmp_format.h"
#include "dib/expand.h"
#include "dib/normalize.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "plugin/source_window.h"

extern "C" DADAZAVA_EXPORT int WINAPI GetPicture(LPCSTR source, LONG_PTR lengthOrOffset,
                                                 UINT flags, HLOCAL* headerBlock,
                                                 HLOCAL* pixelBlock, FARPROC, LONG_PTR) {
  // Both windows are storage of this call.
  SourceWindow sourceWindow;
  InflateWindow inflateWindow;

  const int status = FillSourceWindow(source, lengthOrOffset, flags, &sourceWindow);
  if (status != kResultSuccess) {
    return status;
  }
  // A short source leaves zeros here, so the count need not be consulted.
  if (!HasEmblemSignature(sourceWindow.bytes)) {
    return kResultUnknownFormat;
  }
  if (!InflateEbm(sourceWindow.bytes, sourceWindow.count, inflateWindow.bytes, kWindowSize,
                  &inflateWindow.count)) {
    return kResultBrokenData;
  }

  // The 14-byte file header is skipped unread.
  const std::uint32_t available =
      inflateWindow.count > kFileHeaderSize ? inflateWindow.count - kFileHeaderSize : 0;
  HGLOBAL working = NormalizeDib(inflateWindow.bytes + kFileHeaderSize, available);
  if (working == nullptr) {
    return kResultBrokenData;
  }
  {
    const auto* h = static_cast<const std::uint8_t*>(GlobalLock(working));
    const bool indexed = ReadU16(h + kOffBitCount) <= 8;
    GlobalUnlock(working);
    if (indexed) {
      HGLOBAL expanded = ExpandTo24(working);
      GlobalFree(working);
      if (expanded == nullptr) {
        return kResultBrokenData;
      }
      working = expanded;
    }
  }

  const auto* dib = static_cast<const std::uint8_t*>(GlobalLock(working));
  const auto headerBytes = static_cast<SIZE_T>(HeaderSpan(dib));
  const SIZE_T pixelBytes = ReadU32(dib + kOffSizeImage);
  HLOCAL header = LocalAlloc(LPTR, headerBytes);
  HLOCAL pixels = header == nullptr ? nullptr : LocalAlloc(LPTR, pixelBytes);
  if (header == nullptr || pixels == nullptr) {
    if (header != nullptr) {
      LocalFree(header);
    }
    *headerBlock = nullptr;
    *pixelBlock = nullptr;
    GlobalUnlock(working);
    GlobalFree(working);
    return kResultOutOfMemory;
  }
  *headerBlock = header;
  *pixelBlock = pixels;
  std::memcpy(header, dib, headerBytes);
  const SIZE_T pixelStart = ReadU32(dib + kOffSize) + 4 * static_cast<SIZE_T>(PaletteCount(dib));
  std::memcpy(pixels, dib + pixelStart, pixelBytes);
  GlobalUnlock(working);
  GlobalFree(working);
  return kResultSuccess;
}
