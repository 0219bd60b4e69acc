// The sizes of the pictures a decode gives, and their DIB header.
#include <cstdint>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"

namespace ebm {

std::uint64_t RowStride(PixelFormat, std::int64_t width) {
  // Both formats are three bytes a pixel; a row is padded to 4 bytes.
  if (width <= 0) {
    return 0;
  }
  return (kPixelBytes * static_cast<std::uint64_t>(width) + 3) & ~std::uint64_t{3};
}

std::uint64_t PictureBytes(PixelFormat format, std::int64_t width, std::int64_t height) {
  return height <= 0 ? 0 : RowStride(format, width) * static_cast<std::uint64_t>(height);
}

void WriteInfoHeader(std::uint8_t* h, std::uint32_t width, std::uint32_t height, std::uint32_t pixelsPerMetre) {
  // Every field, the zeros too: the 40 bytes are written whole.
  WriteU32(h + kOffSize, kInfoHeaderSize);
  WriteU32(h + kOffWidth, width);
  WriteU32(h + kOffHeight, height);  // positive: the bottom row first
  WriteU16(h + kOffPlanes, 1);
  WriteU16(h + kOffBitCount, kPixelBits);
  WriteU32(h + kOffCompression, kBiRgb);
  WriteU32(h + kOffSizeImage, static_cast<std::uint32_t>(PictureBytes(PixelFormat::kBgr24, width, height)));
  WriteU32(h + kOffXPelsPerMeter, pixelsPerMetre);
  WriteU32(h + kOffYPelsPerMeter, pixelsPerMetre);
  WriteU32(h + kOffClrUsed, 0);
  WriteU32(h + kOffClrImportant, 0);
}

}  // namespace ebm
