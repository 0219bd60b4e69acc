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

namespace {

// The result code for a picture the normaliser or the expansion did not make:
// running out of memory is the host's to know; every other reason is data
// that cannot be read.
int ResultFor(DibOutcome outcome) {
  return outcome == DibOutcome::kOutOfMemory ? kResultOutOfMemory : kResultBrokenData;
}

// Result 4 gives the host null handles.
int OutOfMemory(HLOCAL* headerBlock, HLOCAL* pixelBlock) {
  *headerBlock = nullptr;
  *pixelBlock = nullptr;
  return kResultOutOfMemory;
}

}  // namespace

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
  DibOutcome outcome = DibOutcome::kPicture;
  HGLOBAL working = NormalizeDib(inflateWindow.bytes + kFileHeaderSize, available, &outcome);
  if (working != nullptr) {
    const auto* h = static_cast<const std::uint8_t*>(GlobalLock(working));
    const bool indexed = ReadU16(h + kOffBitCount) <= 8;
    GlobalUnlock(working);
    if (indexed) {
      HGLOBAL expanded = ExpandTo24(working, &outcome);
      GlobalFree(working);
      working = expanded;
    }
  }
  if (working == nullptr) {
    const int result = ResultFor(outcome);
    return result == kResultOutOfMemory ? OutOfMemory(headerBlock, pixelBlock) : result;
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
    GlobalUnlock(working);
    GlobalFree(working);
    return OutOfMemory(headerBlock, pixelBlock);
  }
  *headerBlock = header;
  *pixelBlock = pixels;
  std::memcpy(header, dib, headerBytes);
  std::memcpy(pixels, dib + CanonicalPixelOffset(dib), pixelBytes);
  GlobalUnlock(working);
  GlobalFree(working);
  return kResultSuccess;
}
