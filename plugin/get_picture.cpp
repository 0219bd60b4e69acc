// GetPicture: an emblem from a file or from memory becomes two blocks of
// local memory for the viewer, a 40-byte BITMAPINFOHEADER and 24-bit rows.
// The pixel block is allocated at its final size and decoded into directly.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ebm/ebm.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "plugin/source_window.h"

namespace {

// The one place where a refusal becomes a result code: a source that is no
// emblem is the viewer's unknown format, memory is the host's to know, and
// everything else is data that cannot be read. A source of two bytes that
// are the signature is a stream cut short to the viewer: only a memory
// source shorter than three bytes is unknown by its length, and
// FillSourceWindow has answered for that one already.
int ResultFor(ebm::RefusalKind kind) {
  if (kind == ebm::RefusalKind::kNone) {
    return kResultSuccess;
  }
  if (ebm::IsNotAnEmblem(kind) && kind != ebm::RefusalKind::kTooShort) {
    return kResultUnknownFormat;
  }
  return kind == ebm::RefusalKind::kOutOfMemory ? kResultOutOfMemory : kResultBrokenData;
}

}  // namespace

extern "C" DADAZAVA_EXPORT int WINAPI GetPicture(LPCSTR source, LONG_PTR lengthOrOffset,
                                                 UINT flags, HLOCAL* headerBlock,
                                                 HLOCAL* pixelBlock, FARPROC, LONG_PTR) {
  // Both windows are storage of this call.
  SourceWindow sourceWindow;
  ebm::EmblemWindow inflateWindow;

  const int status = FillSourceWindow(source, lengthOrOffset, flags, &sourceWindow);
  if (status != kResultSuccess) {
    return status;
  }
  ebm::DibHeader dib;
  const ebm::Refusal refusal = ebm::OpenEmblem(sourceWindow.data, sourceWindow.count, &inflateWindow, &dib);
  if (refusal.kind != ebm::RefusalKind::kNone) {
    return ResultFor(refusal.kind);
  }

  // At most 30000 x 9999 bytes: the validated extent keeps it within 32 bits.
  constexpr ebm::PixelFormat kFormat = ebm::PixelFormat::kBgr24;
  const auto pixelBytes = static_cast<std::uint32_t>(ebm::PictureBytes(kFormat, dib.width, dib.height));
  // WriteInfoHeader writes all 40 bytes of the header block, so neither
  // block is zero-filled first.
  HLOCAL header = LocalAlloc(LMEM_FIXED, ebm::kInfoHeaderSize);
  // The decode writes every pixel, so only the bytes that pad the rows need
  // clearing: the pixel block is not zero-filled first.
  HLOCAL pixels = header == nullptr ? nullptr : LocalAlloc(LMEM_FIXED, pixelBytes);
  if (header == nullptr || pixels == nullptr) {
    if (header != nullptr) {
      LocalFree(header);
    }
    *headerBlock = nullptr;  // result 4 gives the host null handles
    *pixelBlock = nullptr;
    return ResultFor(ebm::RefusalKind::kOutOfMemory);
  }
  ebm::WriteInfoHeader(static_cast<std::uint8_t*>(header), static_cast<std::uint32_t>(dib.width),
                       static_cast<std::uint32_t>(dib.height), 0);
  auto* rows = static_cast<std::uint8_t*>(pixels);
  const auto stride = static_cast<std::size_t>(ebm::RowStride(kFormat, dib.width));
  const std::size_t rowBytes = ebm::kPixelBytes * static_cast<std::size_t>(dib.width);
  if (stride != rowBytes) {
    for (std::int32_t y = 0; y < dib.height; ++y) {
      std::memset(rows + static_cast<std::size_t>(y) * stride + rowBytes, 0, stride - rowBytes);
    }
  }
  // The source window has served once the stream is inflated (or was never
  // written, for a memory source): it holds the decode's row of indices (at
  // most 9999 bytes).
  const ebm::PixelTarget target{rows, stride, ebm::RowOrder::kBottomUp, dib.width, dib.height, kFormat};
  static_assert(ebm::kExtentLimit - 1 <= sizeof sourceWindow.bytes, "a row of indices fits the source window");
  ebm::NormalizeDib(dib, target, sourceWindow.bytes, sizeof sourceWindow.bytes);
  *headerBlock = header;
  *pixelBlock = pixels;
  return kResultSuccess;
}
