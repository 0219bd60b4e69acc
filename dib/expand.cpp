// Palette expansion: 8-bit CanonicalDib to 24-bit, through a 256-entry
// table in which every index the palette does not hold is black.
#include "dib/expand.h"

#include <cstdint>
#include <cstring>

#include "dib/bmp_format.h"
#include "dib/normalize.h"

HGLOBAL ExpandTo24(HGLOBAL dib8) {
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
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(GlobalLock(result));

  // Blue, green, red for every possible index; entries past the palette are 0.
  std::uint8_t table[256][3] = {};
  std::uint32_t entries = PaletteCount(in);
  if (entries > 256) {
    entries = 256;
  }
  const std::uint8_t* palette = in + kInfoHeaderSize;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::memcpy(table[i], palette + 4 * i, 3);
  }

  const std::size_t inStride = (static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::size_t outStride =
      (3 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::uint8_t* inRows = in + ReadU32(in + kOffSize) + 4 * static_cast<std::size_t>(PaletteCount(in));
  std::uint8_t* outRows = out + kInfoHeaderSize;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* src = inRows + static_cast<std::size_t>(r) * inStride;
    std::uint8_t* dst = outRows + static_cast<std::size_t>(r) * outStride;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t* colour = table[src[x]];
      dst[0] = colour[0];
      dst[1] = colour[1];
      dst[2] = colour[2];
      dst += 3;
    }
  }
  GlobalUnlock(result);
  GlobalUnlock(dib8);
  return result;
}
