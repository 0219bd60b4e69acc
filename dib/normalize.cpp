// Validation of the source DIB, the CanonicalDib, and the table of decoders.
#include "dib/normalize.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dib/bmp_format.h"
#include "dib/decoders.h"

namespace {

constexpr std::int32_t kMaxExtent = 10000;  // widths and heights stay below this

// Pixel bytes of the source for the extent test: biSizeImage, or the plain
// rows (each a multiple of 4 bytes) of the record's width, height and bit
// count, which the field checks have already accepted.
std::uint64_t DeclaredPixelBytes(const std::uint8_t* h, const DecodeState& s) {
  const std::uint32_t sizeImage = ReadU32(h + kOffSizeImage);
  if (sizeImage != 0) {
    return sizeImage;
  }
  const std::uint64_t rowBits = static_cast<std::uint64_t>(s.bitCount) * static_cast<std::uint64_t>(s.width);
  return (((rowBits + 31) >> 5) << 2) * static_cast<std::uint64_t>(s.height);
}

// Every layout of source pixels that is decoded. A bit count that is here
// with another compression passes validation and keeps its zero rows.
struct DecoderEntry {
  std::int32_t bitCount;
  std::uint32_t compression;
  RowDecoder decode;
};

constexpr std::uint32_t kRle1 = 2;  // the one-bit run-length stream, BI_RLE4's value

constexpr DecoderEntry kDecoders[] = {
    {1, BI_RGB, DecodeRows1},          {1, kRle1, DecodeRle1},
    {2, BI_RGB, DecodeRows2},          {4, BI_RGB, DecodeRows4},
    {4, BI_RLE4, DecodeRle4},          {8, BI_RGB, DecodeRows8},
    {8, BI_RLE8, DecodeRle8},          {16, BI_RGB, DecodeRows16},
    {16, BI_R565, DecodeRows565},      {16, BI_BITFIELDS, DecodeBitFields16},
    {24, BI_RGB, DecodeRows24},        {32, BI_RGB, DecodeRows32},
    {32, BI_BITFIELDS, DecodeBitFields32},
};

std::uint64_t MaskBytesOf(const std::uint8_t* header) {
  return ReadU32(header + kOffCompression) == BI_BITFIELDS ? kMaskBytes : 0;
}

}  // namespace

bool AcceptedBitCount(std::int32_t bitCount) {
  for (const DecoderEntry& e : kDecoders) {
    if (e.bitCount == bitCount) {
      return true;
    }
  }
  return false;
}

RowDecoder DecoderFor(std::int32_t bitCount, std::uint32_t compression) {
  for (const DecoderEntry& e : kDecoders) {
    if (e.bitCount == bitCount && e.compression == compression) {
      return e.decode;
    }
  }
  return nullptr;
}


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

std::size_t CanonicalPixelOffset(const std::uint8_t* dib) {
  return kInfoHeaderSize + 4 * static_cast<std::size_t>(PaletteCount(dib));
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

namespace {

// The checks of the source. The fields come first, so that a refusal names
// the field at fault; then the header, palette, masks and declared pixel
// data must lie within the available bytes. For a header that passes the
// field checks the computed pixel bytes fit in 32 bits, and only
// biSizeImage and biClrUsed can carry the extent beyond them.
DibOutcome Validate(const std::uint8_t* header, std::uint32_t available, DecodeState& s) {
  if (available < kInfoHeaderSize) {
    return DibOutcome::kHeaderCut;
  }
  if (ReadU32(header + kOffSize) != kInfoHeaderSize) {
    return DibOutcome::kHeaderSize;
  }
  if (ReadU16(header + kOffPlanes) != 1) {
    return DibOutcome::kPlanes;
  }
  s.width = ReadI32(header + kOffWidth);
  if (s.width <= 0 || s.width >= kMaxExtent) {
    return DibOutcome::kWidth;
  }
  // Negated in 64 bits, so that the most negative height stays refused.
  std::int64_t height = ReadI32(header + kOffHeight);
  s.topDown = 0;
  if (height < 0) {
    height = -height;
    s.topDown = 1;
  }
  if (height <= 0 || height >= kMaxExtent) {
    return DibOutcome::kHeight;
  }
  s.height = static_cast<std::int32_t>(height);
  s.bitCount = ReadU16(header + kOffBitCount);
  if (!AcceptedBitCount(s.bitCount)) {
    return DibOutcome::kBitCount;
  }
  const std::uint64_t span = HeaderSpan(header);
  if (span > available) {
    return DibOutcome::kPaletteOrMasksBeyondData;
  }
  // At most 40 + 4 x (2^32 - 1) + 12 and 2^32 - 1 bytes: the sum cannot wrap.
  if (span + DeclaredPixelBytes(header, s) > available) {
    return DibOutcome::kPixelsBeyondData;
  }
  s.srcHeader = header;
  s.srcEnd = header + available;
  s.dstStride = s.bitCount <= 8 ? ((s.width + 3) & ~3) : ((3 * s.width + 3) & ~3);
  return DibOutcome::kPicture;
}

}  // namespace

HGLOBAL NormalizeDib(const std::uint8_t* header, std::uint32_t available, DibOutcome* outcome,
                     DecodeState* record) {
  DecodeState s{};
  DibOutcome verdict = Validate(header, available, s);
  HGLOBAL block = nullptr;
  if (verdict == DibOutcome::kPicture) {
    const std::uint32_t paletteCount = PaletteCount(header);
    const std::int32_t colours =
        paletteCount > INT32_MAX ? -1 : static_cast<std::int32_t>(paletteCount);
    block = s.bitCount <= 8 ? CreateCanonicalDib(colours, s.width, s.height, s.bitCount)
                            : CreateCanonicalDib(0, s.width, s.height, 24);
    if (block == nullptr) {
      verdict = DibOutcome::kOutOfMemory;
    }
  }
  if (block != nullptr) {
    s.dstHeader = static_cast<std::uint8_t*>(GlobalLock(block));
    if (s.bitCount <= 8) {
      CopyPalette(header, s.dstHeader);
    }
    s.srcCursor = PixelDataOf(header);
    const std::uint32_t compression = ReadU32(header + kOffCompression);
    if ((s.bitCount == 16 || s.bitCount == 32) && compression == BI_BITFIELDS) {
      // The extent test has shown that the 12 mask bytes lie within the source.
      s.redMask = ReadU32(header + kOffRedMask);
      s.greenMask = ReadU32(header + kOffGreenMask);
      s.blueMask = ReadU32(header + kOffBlueMask);
    }
    if (const RowDecoder decode = DecoderFor(s.bitCount, compression)) {
      decode(s);
    }
    GlobalUnlock(block);
  }
  if (outcome != nullptr) {
    *outcome = verdict;
  }
  if (record != nullptr) {
    *record = s;
  }
  return block;
}
