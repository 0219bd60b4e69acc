// The header record: the fields read once, validated once, and the layout
// they are decoded with.
#include <cstdint>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"
#include "ebm/internal/header.h"

namespace ebm {

namespace {

// Every layout of source pixels that is decoded. A bit count that is here
// with another compression passes validation and keeps its blank rows.
struct LayoutEntry {
  std::uint32_t bitCount;
  std::uint32_t compression;
  Layout layout;
};

constexpr LayoutEntry kLayouts[] = {
    {1, kBiRgb, Layout::kRows1},
    {1, kBiRle4, Layout::kRle1},  // compression 2 at one bit: its own stream
    {2, kBiRgb, Layout::kRows2},
    {4, kBiRgb, Layout::kRows4},
    {4, kBiRle4, Layout::kRle4},
    {8, kBiRgb, Layout::kRows8},
    {8, kBiRle8, Layout::kRle8},
    {16, kBiRgb, Layout::kRows16},
    {16, kBiR565, Layout::kRows565},
    {16, kBiBitFields, Layout::kBitFields16},
    {24, kBiRgb, Layout::kRows24},
    {32, kBiRgb, Layout::kRows32},
    {32, kBiBitFields, Layout::kBitFields32},
};

Refusal Refuse(RefusalKind kind, DibField field, std::int64_t value) {
  return Refusal{kind, field, value, 0, 0, nullptr, RefusedFields{}};
}

Refusal ExtentRefusal(RefusalKind kind, DibField field, std::int64_t value, const DibFields& f,
                      std::uint64_t needed, std::uint32_t available) {
  Refusal r = Refuse(kind, field, value);
  r.needed = needed;
  r.available = available;
  r.fields = RefusedFields{f.biSize, f.biWidth, f.biHeight, f.biBitCount, f.biCompression, f.biSizeImage,
                           f.biClrUsed};
  return r;
}

}  // namespace

bool AcceptedBitCount(std::uint32_t bitCount) {
  for (const LayoutEntry& e : kLayouts) {
    if (e.bitCount == bitCount) {
      return true;
    }
  }
  return false;
}

Layout LayoutFor(std::uint32_t bitCount, std::uint32_t compression) {
  for (const LayoutEntry& e : kLayouts) {
    if (e.bitCount == bitCount && e.compression == compression) {
      return e.layout;
    }
  }
  return Layout::kBlank;
}

DibFields ReadDibFields(const std::uint8_t* h) {
  return DibFields{ReadU32(h + kOffSize),        ReadI32(h + kOffWidth),
                   ReadI32(h + kOffHeight),      ReadU16(h + kOffPlanes),
                   ReadU16(h + kOffBitCount),    ReadU32(h + kOffCompression),
                   ReadU32(h + kOffSizeImage),   ReadU32(h + kOffClrUsed)};
}

std::uint64_t HeaderSpan(const DibFields& f) {
  if (f.biSize < kInfoHeaderSize) {
    return 0;
  }
  return static_cast<std::uint64_t>(f.biSize) + 4 * static_cast<std::uint64_t>(PaletteCount(f)) +
         (f.biCompression == kBiBitFields ? kMaskBytes : 0);
}

const char* CompressionName(std::uint16_t bitCount, std::uint32_t compression) {
  switch (compression) {
    case kBiRgb: return "plain";
    case kBiRle8: return "RLE8";
    case kBiRle4: return bitCount == 1 ? "1-bit RLE" : "RLE4";
    case kBiBitFields: return "bit fields";
    case kBiR565: return "R565";
    default: return nullptr;
  }
}

Refusal ReadDibHeader(const std::uint8_t* header, std::uint32_t available, DibHeader* dib) {
  if (available < kInfoHeaderSize) {
    return Refuse(RefusalKind::kHeaderCut, DibField::kNone, available);
  }
  // The record is written in place, each field once: built aside and
  // copied, its narrow stores would be read back as wide loads.
  DibHeader& d = *dib;
  d.fields = ReadDibFields(header);
  const DibFields& f = d.fields;
  if (f.biSize != kInfoHeaderSize) {
    return Refuse(RefusalKind::kHeaderSize, DibField::kBiSize, f.biSize);
  }
  if (f.biPlanes != 1) {
    return Refuse(RefusalKind::kPlanes, DibField::kBiPlanes, f.biPlanes);
  }
  if (f.biWidth <= 0 || f.biWidth >= kExtentLimit) {
    return Refuse(RefusalKind::kWidth, DibField::kBiWidth, f.biWidth);
  }
  // Negated in 64 bits, so that the most negative height stays refused.
  std::int64_t height = f.biHeight;
  d.topDown = height < 0;
  if (d.topDown) {
    height = -height;
  }
  if (height <= 0 || height >= kExtentLimit) {
    return Refuse(RefusalKind::kHeight, DibField::kBiHeight, f.biHeight);
  }
  if (!AcceptedBitCount(f.biBitCount)) {
    return Refuse(RefusalKind::kBitCount, DibField::kBiBitCount, f.biBitCount);
  }
  d.width = f.biWidth;
  d.height = static_cast<std::int32_t>(height);

  // At most 40 + 4 x (2^32 - 1) + 12 bytes.
  const std::uint64_t span = HeaderSpan(f);
  if (span > available) {
    return ExtentRefusal(RefusalKind::kPaletteOrMasksBeyondData,
                         f.biBitCount <= 8 ? DibField::kBiClrUsed : DibField::kBiCompression,
                         f.biBitCount <= 8 ? f.biClrUsed : f.biCompression, f, span, available);
  }
  // biSizeImage, or the plain rows (each a multiple of 4 bytes) of the
  // accepted width, height and bit count: at most 2^32 - 1 bytes either
  // way, so the sum cannot wrap.
  std::uint64_t pixelBytes = f.biSizeImage;
  if (pixelBytes == 0) {
    pixelBytes = PlainRowsBytes(f.biBitCount, d.width, static_cast<std::uint64_t>(d.height));
  }
  d.extent = span + pixelBytes;
  if (d.extent > available) {
    return ExtentRefusal(RefusalKind::kPixelsBeyondData,
                         f.biSizeImage != 0 ? DibField::kBiSizeImage : DibField::kNone, f.biSizeImage, f,
                         d.extent, available);
  }

  d.header = header;
  d.end = header + available;
  d.indexed = f.biBitCount <= 8;
  d.paletteCount = PaletteCount(f);
  d.paletteUsed = 0;
  if (d.indexed) {
    const std::uint32_t depthEntries = 1u << f.biBitCount;
    d.paletteUsed = d.paletteCount < depthEntries ? d.paletteCount : depthEntries;
  }
  // The span lies within the 10000-byte window here, so it fits in 32 bits.
  d.pixelOffset = static_cast<std::uint32_t>(span);
  d.redMask = 0;
  d.greenMask = 0;
  d.blueMask = 0;
  if ((f.biBitCount == 16 || f.biBitCount == 32) && f.biCompression == kBiBitFields) {
    // The extent test has shown that the 12 mask bytes lie within the source.
    d.redMask = ReadU32(header + kOffRedMask);
    d.greenMask = ReadU32(header + kOffGreenMask);
    d.blueMask = ReadU32(header + kOffBlueMask);
  }
  d.layout = LayoutFor(f.biBitCount, f.biCompression);
  return Refuse(RefusalKind::kNone, DibField::kNone, 0);
}

}  // namespace ebm
