// Palette expansion: 8-bit CanonicalDib to 24-bit, through a 256-entry
// table in which every index the palette does not hold is black.
#include "dib/expand.h"

#include <cstdint>
#include <cstring>

#include "dib/bmp_format.h"
#include "dib/normalize.h"

namespace {

// The word stores below write in the host's byte order; elsewhere the
// pixels go byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

}  // namespace

HGLOBAL ExpandTo24(HGLOBAL dib8, DibOutcome* outcome) {
  DibOutcome unused;
  DibOutcome& verdict = outcome != nullptr ? *outcome : unused;
  verdict = DibOutcome::kNotIndexed;
  if (dib8 == nullptr) {
    return nullptr;
  }
  const auto* in = static_cast<const std::uint8_t*>(GlobalLock(dib8));
  if (ReadU16(in + kOffBitCount) != 8) {
    GlobalUnlock(dib8);
    return nullptr;
  }
  const std::int32_t width = ReadI32(in + kOffWidth);
  const std::int32_t height = ReadI32(in + kOffHeight);
  HGLOBAL result = CreateCanonicalDib(0, width, height, 24);
  if (result == nullptr) {
    GlobalUnlock(dib8);
    verdict = DibOutcome::kOutOfMemory;
    return nullptr;
  }
  verdict = DibOutcome::kPicture;
  auto* out = static_cast<std::uint8_t*>(GlobalLock(result));

  // Blue, green, red for every possible index, as the low three bytes of a
  // word whose top byte is 0; entries past the palette are black.
  std::uint32_t table[256];
  std::uint32_t entries = PaletteCount(in);
  if (entries > 256) {
    entries = 256;
  }
  const std::uint8_t* palette = in + kInfoHeaderSize;
  for (std::uint32_t i = 0; i < entries; ++i) {
    table[i] = ReadU32(palette + 4 * i) & 0x00FFFFFFu;
  }
  for (std::uint32_t i = entries; i < 256; ++i) {
    table[i] = 0;
  }

  const std::size_t inStride = (static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::size_t outStride =
      (3 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::uint8_t* inRows = in + CanonicalPixelOffset(in);
  std::uint8_t* outRows = out + CanonicalPixelOffset(out);
  const std::size_t pixels = width > 0 ? static_cast<std::size_t>(width) : 0;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* src = inRows + static_cast<std::size_t>(r) * inStride;
    std::uint8_t* dst = outRows + static_cast<std::size_t>(r) * outStride;
    std::size_t x = 0;
    // Four pixels are twelve bytes, stored as three words.
    for (; kLittleEndianHost && x + 4 <= pixels; x += 4) {
      const std::uint32_t p0 = table[src[x]];
      const std::uint32_t p1 = table[src[x + 1]];
      const std::uint32_t p2 = table[src[x + 2]];
      const std::uint32_t p3 = table[src[x + 3]];
      const std::uint32_t w0 = p0 | (p1 << 24);
      const std::uint32_t w1 = (p1 >> 8) | (p2 << 16);
      const std::uint32_t w2 = (p2 >> 16) | (p3 << 8);
      std::uint8_t* d = dst + 3 * x;
      std::memcpy(d, &w0, 4);
      std::memcpy(d + 4, &w1, 4);
      std::memcpy(d + 8, &w2, 4);
    }
    for (; x < pixels; ++x) {
      const std::uint32_t colour = table[src[x]];
      dst[3 * x + 0] = static_cast<std::uint8_t>(colour);
      dst[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
      dst[3 * x + 2] = static_cast<std::uint8_t>(colour >> 16);
    }
  }
  GlobalUnlock(result);
  GlobalUnlock(dib8);
  return result;
}
