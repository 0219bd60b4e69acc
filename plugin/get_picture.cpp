// GetPicture: an emblem from a file or from memory becomes two blocks of
// local memory for the viewer, a 40-byte BITMAPINFOHEADER and 24-bit rows.
// The pixel block is allocated at its final size and decoded into directly.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ebm/bmp_format.h"
#include "ebm/container.h"
#include "ebm/header.h"
#include "ebm/normalize.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "plugin/source_window.h"

namespace {

// The one place where a refusal becomes a result code: a source that is no
// emblem is the viewer's unknown format, memory is the host's to know, and
// everything else is data that cannot be read.
int ResultFor(RefusalKind kind) {
  if (kind == RefusalKind::kNone) {
    return kResultSuccess;
  }
  if (IsNotAnEmblem(kind)) {
    return kResultUnknownFormat;
  }
  return kind == RefusalKind::kOutOfMemory ? kResultOutOfMemory : kResultBrokenData;
}

// The header block: a 24-bit BITMAPINFOHEADER with positive height (rows
// bottom-up), BI_RGB and biSizeImage set, every other field 0.
void WriteHeader(std::uint8_t* h, const DibHeader& dib, std::uint32_t pixelBytes) {
  WriteU32(h + kOffSize, kInfoHeaderSize);
  WriteU32(h + kOffWidth, static_cast<std::uint32_t>(dib.width));
  WriteU32(h + kOffHeight, static_cast<std::uint32_t>(dib.height));
  WriteU16(h + kOffPlanes, 1);
  WriteU16(h + kOffBitCount, 24);
  WriteU32(h + kOffCompression, BI_RGB);
  WriteU32(h + kOffSizeImage, pixelBytes);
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
    return ResultFor(RefusalKind::kNoSignature);
  }
  if (!InflateEbm(sourceWindow.bytes, sourceWindow.count, inflateWindow.bytes, kWindowSize,
                  &inflateWindow.count)) {
    return ResultFor(RefusalKind::kStreamCorrupt);
  }

  // The 14-byte file header is skipped unread.
  const std::uint32_t available =
      inflateWindow.count > kFileHeaderSize ? inflateWindow.count - kFileHeaderSize : 0;
  DibHeader dib;
  const Refusal refusal = ReadDibHeader(inflateWindow.bytes + kFileHeaderSize, available, &dib);
  if (refusal.kind != RefusalKind::kNone) {
    return ResultFor(refusal.kind);
  }

  // At most 30000 x 9999 bytes: the validated extent keeps it within 32 bits.
  const auto pixelBytes = static_cast<std::uint32_t>(PixelBytes24(dib.width, dib.height));
  HLOCAL header = LocalAlloc(LPTR, kInfoHeaderSize);
  // The decode writes every pixel, so only the bytes that pad the rows need
  // clearing: the pixel block is not zero-filled first.
  HLOCAL pixels = header == nullptr ? nullptr : LocalAlloc(LMEM_FIXED, pixelBytes);
  if (header == nullptr || pixels == nullptr) {
    if (header != nullptr) {
      LocalFree(header);
    }
    *headerBlock = nullptr;  // result 4 gives the host null handles
    *pixelBlock = nullptr;
    return ResultFor(RefusalKind::kOutOfMemory);
  }
  WriteHeader(static_cast<std::uint8_t*>(header), dib, pixelBytes);
  auto* rows = static_cast<std::uint8_t*>(pixels);
  const std::size_t stride = Stride24(dib.width);
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(dib.width);
  if (stride != rowBytes) {
    for (std::int32_t y = 0; y < dib.height; ++y) {
      std::memset(rows + static_cast<std::size_t>(y) * stride + rowBytes, 0, stride - rowBytes);
    }
  }
  const PixelTarget target{rows, stride, RowOrder::kBottomUp, dib.width, dib.height};
  NormalizeDib(dib, target);
  *headerBlock = header;
  *pixelBlock = pixels;
  return kResultSuccess;
}
