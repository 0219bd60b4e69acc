// Palette expansion through a 256-entry table in which every index the
// palette does not hold is black.
#include "ebm/expand.h"

#include <cstdint>
#include <cstring>

#include "ebm/bmp_format.h"

namespace {

// The word stores below write in the host's byte order; elsewhere the
// pixels go byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

}  // namespace

void CopyPalette(const DibHeader& dib, PaletteTable* table) {
  const std::uint32_t entries = dib.paletteUsed <= 256 ? dib.paletteUsed : 256;
  const std::uint8_t* palette = dib.header + kInfoHeaderSize;
  for (std::uint32_t i = 0; i < entries; ++i) {
    table->colour[i] = ReadU32(palette + 4 * i) & 0x00FFFFFFu;
  }
  for (std::uint32_t i = entries; i < 256; ++i) {
    table->colour[i] = 0;
  }
}

void ExpandTo24(const std::uint8_t* indices, std::uint32_t pixels, const PaletteTable& table,
                std::uint8_t* out) {
  const std::uint32_t* colour = table.colour;
  std::uint32_t x = 0;
  // Four pixels are twelve bytes, stored as three words.
  for (; kLittleEndianHost && x + 4 <= pixels; x += 4) {
    const std::uint32_t p0 = colour[indices[x]];
    const std::uint32_t p1 = colour[indices[x + 1]];
    const std::uint32_t p2 = colour[indices[x + 2]];
    const std::uint32_t p3 = colour[indices[x + 3]];
    const std::uint32_t w0 = p0 | (p1 << 24);
    const std::uint32_t w1 = (p1 >> 8) | (p2 << 16);
    const std::uint32_t w2 = (p2 >> 16) | (p3 << 8);
    std::uint8_t* d = out + 3 * static_cast<std::size_t>(x);
    std::memcpy(d, &w0, 4);
    std::memcpy(d + 4, &w1, 4);
    std::memcpy(d + 8, &w2, 4);
  }
  for (; x < pixels; ++x) {
    const std::uint32_t c = colour[indices[x]];
    std::uint8_t* d = out + 3 * static_cast<std::size_t>(x);
    d[0] = static_cast<std::uint8_t>(c);
    d[1] = static_cast<std::uint8_t>(c >> 8);
    d[2] = static_cast<std::uint8_t>(c >> 16);
  }
}
