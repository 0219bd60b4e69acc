// 16- and 32-bit sources: plain pixels, 5-6-5 pixels marked "R565" (16-bit
// only) and bit-field masks, written as blue, green, red.
//
//   16-bit BI_RGB   word: bits 0-4 blue, 5-9 green, 10-14 red, 15 ignored
//   16-bit R565     word: bits 0-4 blue, 5-10 green, 11-15 red
//   16/32 BITFIELDS word: blueMask, greenMask, redMask
//   32-bit BI_RGB   bytes: blue, green, red, ignored
//
// 16-bit rows are 2 x width bytes, re-aligned to 4 bytes from the header;
// 32-bit rows are 4 x width bytes with nothing between them.
//
// Every mask is applied in one way: the masked value is shifted left so that
// the mask's highest set bit lands on bit 31, and bits 24-31 are the channel
// byte. A field wider than 8 bits gives its top 8 bits, a narrower one its
// bits followed by zeros. The fixed 16-bit layouts are the masks
// 0x7C00/0x03E0/0x001F and 0xF800/0x07E0/0x001F, which widen a 5-bit field
// f to 8 x f and a 6-bit field g to 4 x g.
#include <cstdint>

#include "dib/bmp_format.h"
#include "dib/decoders.h"
#include "dib/normalize.h"

namespace {

struct ChannelMask {
  std::uint32_t mask;
  std::uint32_t shift;  // 0 to 31
};

struct PixelMasks {
  ChannelMask blue;
  ChannelMask green;
  ChannelMask red;
};

// Left shifts that bring the highest set bit of `mask` to bit 31; 0 for a
// zero mask.
std::uint32_t ShiftToTop(std::uint32_t mask) {
  if (mask == 0) {
    return 0;
  }
  std::uint32_t shift = 0;
  while ((mask & 0x80000000u) == 0) {
    mask <<= 1;
    ++shift;
  }
  return shift;
}

// A 16-bit pixel never takes bits from the bytes that follow it, so a mask
// with a set bit above bit 15 yields 0 for every pixel.
ChannelMask ChannelFor(std::uint32_t mask, std::uint32_t pixelBits) {
  if (pixelBits == 16 && mask > 0xFFFFu) {
    mask = 0;
  }
  return ChannelMask{mask, ShiftToTop(mask)};
}

PixelMasks MasksFor(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                    std::uint32_t pixelBits) {
  return PixelMasks{ChannelFor(blue, pixelBits), ChannelFor(green, pixelBits),
                    ChannelFor(red, pixelBits)};
}

inline std::uint8_t Channel(std::uint32_t pixel, ChannelMask c) {
  return static_cast<std::uint8_t>(((pixel & c.mask) << c.shift) >> 24);
}

inline void PutPixel(std::uint32_t pixel, const PixelMasks& m, std::uint8_t* d) {
  d[0] = Channel(pixel, m.blue);
  d[1] = Channel(pixel, m.green);
  d[2] = Channel(pixel, m.red);
}

// The row walk shared by every mode. `put(source, destination)` turns the
// kPixelBytes at `source` into three bytes at `destination`. Decoding ends
// at the first pixel whose bytes do not all lie before the source end;
// what is not reached stays zero.
template <std::uint32_t kPixelBytes, std::uint32_t kRowAlign, typename Put>
void WalkRows(Put put) {
  DecodeState& s = gDecodeState;
  const auto width = static_cast<std::uint64_t>(s.width);
  const std::uint8_t* cursor = s.srcCursor;
  for (std::int32_t i = 0; i < s.height; ++i) {
    std::uint8_t* d = DestRowAddress(i);
    s.dstRow = d;
    const std::uint64_t whole = SourceBytesLeft(cursor) / kPixelBytes;
    const std::uint64_t count = whole < width ? whole : width;
    for (std::uint64_t x = 0; x < count; ++x) {
      put(cursor, d);
      cursor += kPixelBytes;
      d += 3;
    }
    if (count < width) {
      break;
    }
    if (kRowAlign > 1) {
      cursor = AlignFromHeader(cursor, kRowAlign);
    }
  }
  s.srcCursor = cursor;
}

}  // namespace

void DecodeRows16() {
  const DecodeState& s = gDecodeState;
  PixelMasks m{};
  switch (ReadU32(s.srcHeader + kOffCompression)) {
    case BI_RGB:
      m = MasksFor(0x7C00u, 0x03E0u, 0x001Fu, 16);
      break;
    case BI_R565:
      m = MasksFor(0xF800u, 0x07E0u, 0x001Fu, 16);
      break;
    case BI_BITFIELDS:
      m = MasksFor(s.redMask, s.greenMask, s.blueMask, 16);
      break;
    default:
      return;  // the picture stays black
  }
  WalkRows<2, 4>([&m](const std::uint8_t* p, std::uint8_t* d) { PutPixel(ReadU16(p), m, d); });
}

void DecodeRows32() {
  const DecodeState& s = gDecodeState;
  switch (ReadU32(s.srcHeader + kOffCompression)) {
    case BI_RGB:
      WalkRows<4, 1>([](const std::uint8_t* p, std::uint8_t* d) {
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
      });
      return;
    case BI_BITFIELDS: {
      const PixelMasks m = MasksFor(s.redMask, s.greenMask, s.blueMask, 32);
      WalkRows<4, 1>([&m](const std::uint8_t* p, std::uint8_t* d) { PutPixel(ReadU32(p), m, d); });
      return;
    }
    default:
      return;  // the picture stays black, BI_R565 included
  }
}
