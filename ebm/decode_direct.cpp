// 16-, 24- and 32-bit sources: plain pixels, 5-6-5 pixels marked "R565"
// (16-bit only) and bit-field masks, written as blue, green, red (or red,
// green, blue where the target asks).
//
//   16-bit BI_RGB   word: bits 0-4 blue, 5-9 green, 10-14 red, 15 ignored
//   16-bit R565     word: bits 0-4 blue, 5-10 green, 11-15 red
//   16/32 BITFIELDS word: blueMask, greenMask, redMask
//   24-bit BI_RGB   bytes: blue, green, red
//   32-bit BI_RGB   bytes: blue, green, red, ignored
//
// Rows are plain rows (ebm/internal/plain_rows.h): 2 or 3 x width bytes
// re-aligned to 4 bytes from the header, or 4 x width bytes with nothing
// between them. A blue, green, red picture holds a 24-bit source's bytes as
// they are, so such a row is one block copy.
//
// Every mask is applied in one way: the masked value is shifted left so that
// the mask's highest set bit lands on bit 31, and bits 24-31 are the channel
// byte. A field wider than 8 bits gives its top 8 bits, a narrower one its
// bits followed by zeros. The fixed 16-bit layouts are the masks
// 0x7C00/0x03E0/0x001F and 0xF800/0x07E0/0x001F, which widen a 5-bit field
// f to 8 x f and a 6-bit field g to 4 x g.
#include <cstdint>
#include <cstring>

#include "ebm/internal/bmp.h"
#include "ebm/internal/decoders.h"
#include "ebm/internal/plain_rows.h"

namespace ebm {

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

// The masks of the record in the order of the target's bytes: `blue` is
// the first byte's, which is red's in a red, green, blue target.
PixelMasks MasksFor(const DecodeState& s, std::uint32_t pixelBits) {
  const std::uint32_t first = s.rgb ? s.redMask : s.blueMask;
  const std::uint32_t third = s.rgb ? s.blueMask : s.redMask;
  return PixelMasks{ChannelFor(first, pixelBits), ChannelFor(s.greenMask, pixelBits),
                    ChannelFor(third, pixelBits)};
}

inline std::uint32_t Channel(std::uint32_t pixel, ChannelMask c) {
  return ((pixel & c.mask) << c.shift) >> 24;
}

// The three bytes of a pixel in the target's order as the low three bytes
// of a word.
inline std::uint32_t ColourOf(std::uint32_t pixel, const PixelMasks& m) {
  return Channel(pixel, m.blue) | (Channel(pixel, m.green) << 8) | (Channel(pixel, m.red) << 16);
}

// The word stores below write in the host's byte order; elsewhere every
// pixel goes byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

// Writes `pixels` colours, the kPixelBytes at each source pixel turned into
// the target's three bytes (the low three bytes of a word) by
// `colour(source)`.
template <std::uint32_t kPixelBytes, typename Colour>
void WriteRow(std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels, Colour colour) {
  std::uint32_t x = 0;
  // Every pixel but the last written as one word: its fourth byte is the
  // first of the next pixel, which the next store writes.
  for (; kLittleEndianHost && x + 1 < pixels; ++x) {
    const std::uint32_t c = colour(src);
    std::memcpy(d, &c, 4);
    src += kPixelBytes;
    d += 3;
  }
  for (; x < pixels; ++x) {
    const std::uint32_t c = colour(src);
    d[0] = static_cast<std::uint8_t>(c);
    d[1] = static_cast<std::uint8_t>(c >> 8);
    d[2] = static_cast<std::uint8_t>(c >> 16);
    src += kPixelBytes;
    d += 3;
  }
}

// `pixels` pixels of three bytes from `src` to `d` with the first and third
// byte of each swapped. The target is never the source.
void SwapOuterBytes(std::uint8_t* __restrict d, const std::uint8_t* __restrict src, std::uint32_t pixels) {
  for (std::uint32_t x = 0; x < pixels; ++x, src += 3, d += 3) {
    d[0] = src[2];
    d[1] = src[1];
    d[2] = src[0];
  }
}

template <std::uint32_t kPixelBytes, typename Colour>
void WalkRows(DecodeState& s, Colour colour) {
  WalkPlainRows<8 * kPixelBytes, 3>(s, [colour](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
    WriteRow<kPixelBytes>(d, src, pixels, colour);
  });
}

// The fixed 16-bit layouts through two tables of 256 words, one for each
// byte of the pixel: every output bit comes from one bit of the pixel, so
// the colour is the OR of the two entries. With their masks the general
// rule moves each field to the top of its byte:
//   5-5-5: blue (v & 0x1F) << 3, green (v & 0x03E0) >> 2, red (v & 0x7C00) >> 7
//   5-6-5: blue (v & 0x1F) << 3, green (v & 0x07E0) >> 3, red (v & 0xF800) >> 8
struct ByteTables {
  std::uint32_t low[256];
  std::uint32_t high[256];
};

constexpr std::uint32_t Colour555(std::uint32_t v) {
  return ((v << 3) & 0xF8u) | ((v << 6) & 0xF800u) | ((v << 9) & 0xF80000u);
}

constexpr std::uint32_t Colour565(std::uint32_t v) {
  return ((v << 3) & 0xF8u) | ((v << 5) & 0xFC00u) | ((v << 8) & 0xF80000u);
}

// The same with red in the first byte and blue in the third.
constexpr std::uint32_t Colour555Rgb(std::uint32_t v) {
  return ((v >> 7) & 0xF8u) | ((v << 6) & 0xF800u) | ((v << 19) & 0xF80000u);
}

constexpr std::uint32_t Colour565Rgb(std::uint32_t v) {
  return ((v >> 8) & 0xF8u) | ((v << 5) & 0xFC00u) | ((v << 19) & 0xF80000u);
}

template <std::uint32_t (*kColour)(std::uint32_t)>
constexpr ByteTables MakeByteTables() {
  ByteTables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    t.low[b] = kColour(b);
    t.high[b] = kColour(b << 8);
  }
  return t;
}

constexpr ByteTables k555 = MakeByteTables<Colour555>();
constexpr ByteTables k565 = MakeByteTables<Colour565>();
constexpr ByteTables k555Rgb = MakeByteTables<Colour555Rgb>();
constexpr ByteTables k565Rgb = MakeByteTables<Colour565Rgb>();

void DecodeByTables(DecodeState& s, const ByteTables& t) {
  WalkRows<2>(s, [&t](const std::uint8_t* p) { return t.low[p[0]] | t.high[p[1]]; });
}

bool MasksAre(const DecodeState& s, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return s.redMask == red && s.greenMask == green && s.blueMask == blue;
}

}  // namespace

// red 0x7C00, green 0x03E0, blue 0x001F
void DecodeRows16(DecodeState& s) { DecodeByTables(s, s.rgb ? k555Rgb : k555); }

// red 0xF800, green 0x07E0, blue 0x001F
void DecodeRows565(DecodeState& s) { DecodeByTables(s, s.rgb ? k565Rgb : k565); }

void DecodeBitFields16(DecodeState& s) {
  // The two usual sets of masks decode exactly as the fixed layouts.
  if (MasksAre(s, 0x7C00u, 0x03E0u, 0x001Fu)) {
    DecodeRows16(s);
    return;
  }
  if (MasksAre(s, 0xF800u, 0x07E0u, 0x001Fu)) {
    DecodeRows565(s);
    return;
  }
  const PixelMasks m = MasksFor(s, 16);
  WalkRows<2>(s, [m](const std::uint8_t* p) { return ColourOf(ReadU16(p), m); });
}

void DecodeRows24(DecodeState& s) {
  if (s.rgb) {
    WalkPlainRows<24, 3>(s, [](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
      SwapOuterBytes(d, src, pixels);
    });
    return;
  }
  WalkPlainRows<24, 3>(s, [](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
    std::memcpy(d, src, 3 * static_cast<std::size_t>(pixels));
  });
}

void DecodeRows32(DecodeState& s) {  // bytes 0, 1, 2 as stored; byte 3 is skipped
  if (s.rgb) {
    WalkRows<4>(s, [](const std::uint8_t* p) {
      return static_cast<std::uint32_t>(p[2]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[0]) << 16;
    });
    return;
  }
  WalkRows<4>(s, [](const std::uint8_t* p) { return ReadU32(p) & 0x00FFFFFFu; });
}

void DecodeBitFields32(DecodeState& s) {
  // Masks of bytes 2, 1, 0 decode exactly as BI_RGB.
  if (MasksAre(s, 0x00FF0000u, 0x0000FF00u, 0x000000FFu)) {
    DecodeRows32(s);
    return;
  }
  const PixelMasks m = MasksFor(s, 32);
  WalkRows<4>(s, [m](const std::uint8_t* p) { return ColourOf(ReadU32(p), m); });
}

}  // namespace ebm
