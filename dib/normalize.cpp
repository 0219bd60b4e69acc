// Validation of the source DIB, the CanonicalDib, and the choice of decoder.
#include "dib/normalize.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dib/bmp_format.h"
#include "dib/decoders.h"

DecodeState gDecodeState{};

namespace {

constexpr std::int32_t kMaxExtent = 10000;  // widths and heights stay below this

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) {
    return UINT64_MAX;
  }
  return a * b;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Pixel bytes of the source for the extent test: biSizeImage, or the plain
// rows (each a multiple of 4 bytes) that width, height and bit count give.
std::uint64_t DeclaredPixelBytes(const std::uint8_t* h) {
  const std::uint32_t sizeImage = ReadU32(h + kOffSizeImage);
  if (sizeImage != 0) {
    return sizeImage;
  }
  const std::int64_t width = ReadI32(h + kOffWidth);
  const std::int64_t height = ReadI32(h + kOffHeight);
  if (width <= 0) {
    return 0;  // refused by the width test in any case
  }
  const std::uint64_t rowBits = SaturatingMul(ReadU16(h + kOffBitCount), static_cast<std::uint64_t>(width));
  const std::uint64_t rowBytes = rowBits > UINT64_MAX - 31 ? UINT64_MAX : ((rowBits + 31) >> 5) << 2;
  const auto rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  return SaturatingMul(rows, rowBytes);
}

bool AcceptedBitCount(std::int32_t bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32:
      return true;
    default:
      return false;
  }
}

using RowDecoder = void (*)();

RowDecoder DecoderFor(std::int32_t bits) {
  switch (bits) {
    case 1: return DecodeRows1;
    case 2: return DecodeRows2;
    case 4: return DecodeRows4;
    case 8: return DecodeRows8;
    case 16: return DecodeRows16;
    case 24: return DecodeRows24;
    case 32: return DecodeRows32;
    default: return nullptr;
  }
}

std::uint64_t MaskBytesOf(const std::uint8_t* header) {
  return ReadU32(header + kOffCompression) == BI_BITFIELDS ? kMaskBytes : 0;
}

}  // namespace

std::uint32_t PaletteCount(const std::uint8_t* header) {
  const std::uint16_t bits = ReadU16(header + kOffBitCount);
  if (bits > 8) {
    return 0;
  }
  const std::uint32_t used = ReadU32(header + kOffClrUsed);
  return used != 0 ? used : (1u << bits);
}

const std::uint8_t* PixelDataOf(const std::uint8_t* header) {
  if (header == nullptr) {
    return nullptr;
  }
  return header + kInfoHeaderSize + 4 * static_cast<std::uint64_t>(PaletteCount(header)) +
         MaskBytesOf(header);
}

std::uint8_t* PixelDataOf(std::uint8_t* header) {
  return const_cast<std::uint8_t*>(PixelDataOf(static_cast<const std::uint8_t*>(header)));
}

std::uint64_t HeaderSpan(const std::uint8_t* header) {
  if (header == nullptr) {
    return 0;
  }
  const std::uint32_t size = ReadU32(header + kOffSize);
  if (size < kInfoHeaderSize) {
    return 0;
  }
  return static_cast<std::uint64_t>(size) + 4 * static_cast<std::uint64_t>(PaletteCount(header)) +
         MaskBytesOf(header);
}

std::uint8_t* DestRowAddress(std::int32_t row) {
  const DecodeState& s = gDecodeState;
  const std::int32_t index = s.topDown == 1 ? s.height - row - 1 : row;
  return PixelDataOf(s.dstHeader) +
         static_cast<std::size_t>(index) * static_cast<std::size_t>(s.dstStride);
}

HGLOBAL CreateCanonicalDib(std::int32_t colours, std::int32_t width, std::int32_t height,
                           std::int32_t bitCount) {
  if (colours < 0 || colours >= 256) {
    colours = 0;
  }
  if (width < 0 || height < 0 || bitCount < 0) {
    return nullptr;
  }
  std::uint32_t entries = 0;
  std::uint64_t rowBytes = 3 * static_cast<std::uint64_t>(width);
  std::uint32_t clrUsed = 0;
  if (bitCount <= 8) {
    entries = 1u << bitCount;
    if (colours != 0 && static_cast<std::uint32_t>(colours) < entries) {
      entries = static_cast<std::uint32_t>(colours);
    }
    rowBytes = static_cast<std::uint64_t>(width);
    clrUsed = entries == 256 ? 0 : entries;
  }
  const std::uint64_t headerBytes = kInfoHeaderSize + 4 * static_cast<std::uint64_t>(entries);
  const std::uint64_t stride = (rowBytes + 3) & ~static_cast<std::uint64_t>(3);
  const std::uint64_t imageBytes = stride * static_cast<std::uint64_t>(height);
  const std::uint64_t total = headerBytes + imageBytes;
  if (imageBytes > UINT32_MAX || total > SIZE_MAX) {
    return nullptr;
  }
  HGLOBAL block = GlobalAlloc(GPTR, static_cast<SIZE_T>(total));
  if (block == nullptr) {
    return nullptr;
  }
  auto* h = static_cast<std::uint8_t*>(GlobalLock(block));
  WriteU32(h + kOffSize, kInfoHeaderSize);
  WriteU32(h + kOffWidth, static_cast<std::uint32_t>(width));
  WriteU32(h + kOffHeight, static_cast<std::uint32_t>(height));
  WriteU16(h + kOffPlanes, 1);
  WriteU16(h + kOffBitCount, bitCount <= 8 ? 8 : 24);
  WriteU32(h + kOffCompression, BI_RGB);
  WriteU32(h + kOffSizeImage, static_cast<std::uint32_t>(imageBytes));
  WriteU32(h + kOffClrUsed, clrUsed);
  GlobalUnlock(block);
  return block;
}

void CopyPalette(const std::uint8_t* srcHeader, std::uint8_t* dstHeader) {
  if (ReadU16(srcHeader + kOffBitCount) > 8 || ReadU16(dstHeader + kOffBitCount) > 8) {
    return;
  }
  const std::uint32_t srcCount = PaletteCount(srcHeader);
  const std::uint32_t dstCount = PaletteCount(dstHeader);
  const std::uint32_t count = srcCount < dstCount ? srcCount : dstCount;
  const std::uint8_t* from = srcHeader + kInfoHeaderSize;
  std::uint8_t* to = dstHeader + kInfoHeaderSize;
  // The entries as one block, then the reserved bytes, which are never
  // carried over, set to 0.
  const std::size_t bytes = 4 * static_cast<std::size_t>(count);
  std::memcpy(to, from, bytes);
  for (std::size_t at = 3; at < bytes; at += 4) {
    to[at] = 0;
  }
}

HGLOBAL NormalizeDib(const std::uint8_t* header, std::uint32_t available) {
  DecodeState& s = gDecodeState;
  if (available < kInfoHeaderSize) {
    return nullptr;
  }
  const std::uint64_t extent = SaturatingAdd(HeaderSpan(header), DeclaredPixelBytes(header));
  if (extent > available) {
    return nullptr;
  }
  if (extent <= kInfoHeaderSize) {
    return nullptr;
  }
  if (ReadU32(header + kOffSize) != kInfoHeaderSize) {
    return nullptr;
  }
  if (ReadU16(header + kOffPlanes) != 1) {
    return nullptr;
  }

  s.srcHeader = header;
  s.srcEnd = header + available;
  s.topDown = 0;
  s.width = ReadI32(header + kOffWidth);
  if (s.width <= 0 || s.width >= kMaxExtent) {
    return nullptr;
  }
  // Negated in 64 bits, so that the most negative height stays refused.
  std::int64_t height = ReadI32(header + kOffHeight);
  if (height < 0) {
    height = -height;
    s.topDown = 1;
  }
  s.height = height < kMaxExtent ? static_cast<std::int32_t>(height) : kMaxExtent;
  if (height <= 0 || height >= kMaxExtent) {
    return nullptr;
  }
  s.bitCount = ReadU16(header + kOffBitCount);
  if (!AcceptedBitCount(s.bitCount)) {
    return nullptr;
  }
  s.dstStride = s.bitCount <= 8 ? ((s.width + 3) & ~3) : ((3 * s.width + 3) & ~3);

  const std::uint32_t paletteCount = PaletteCount(header);
  const std::int32_t colours =
      paletteCount > INT32_MAX ? -1 : static_cast<std::int32_t>(paletteCount);
  HGLOBAL block = s.bitCount <= 8 ? CreateCanonicalDib(colours, s.width, s.height, s.bitCount)
                                  : CreateCanonicalDib(0, s.width, s.height, 24);
  if (block == nullptr) {
    return nullptr;
  }
  s.dstHeader = static_cast<std::uint8_t*>(GlobalLock(block));
  if (s.bitCount <= 8) {
    CopyPalette(header, s.dstHeader);
  }

  s.redMask = 0;
  s.greenMask = 0;
  s.blueMask = 0;
  s.srcCursor = PixelDataOf(header);
  s.dstRow = DestRowAddress(0);
  if ((s.bitCount == 16 || s.bitCount == 32) &&
      ReadU32(header + kOffCompression) == BI_BITFIELDS) {
    // The extent test has shown that the 12 mask bytes lie within the source.
    s.redMask = ReadU32(header + kOffRedMask);
    s.greenMask = ReadU32(header + kOffGreenMask);
    s.blueMask = ReadU32(header + kOffBlueMask);
  }
  DecoderFor(s.bitCount)();
  GlobalUnlock(block);
  return block;
}
