// Palette expansion through a 256-entry table in which every index the
// palette does not hold is black.
#include "ebm/internal/expand.h"

#include <cstdint>
#include <cstring>

#include "ebm/internal/bmp.h"

namespace ebm {

namespace {

// The word stores below write in the host's byte order; elsewhere the
// pixels go byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

}  // namespace

void CopyPalette(const DibHeader& dib, PixelFormat format, PaletteTable* table) {
  const std::uint32_t entries = dib.paletteUsed <= 256 ? dib.paletteUsed : 256;
  const std::uint8_t* palette = dib.header + kInfoHeaderSize;
  // An entry is stored blue, green, red, reserved.
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = palette + 4 * i;
    table->colour[i] = format == PixelFormat::kRgb24
                           ? static_cast<std::uint32_t>(e[2]) | static_cast<std::uint32_t>(e[1]) << 8 |
                                 static_cast<std::uint32_t>(e[0]) << 16
                           : ReadU32(e) & 0x00FFFFFFu;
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

void MakePackedColours(const PaletteTable& table, std::uint32_t bits, PackedColours* out) {
  out->bits = bits;
  out->table = &table;
  if (bits != 1 && bits != 2) {
    return;  // four bits are one pixel a nibble: the table itself serves
  }
  // Two pixels, six bytes, for every pair of indices a nibble can hold.
  const std::uint32_t mask = (1u << bits) - 1u;
  std::uint8_t pair[16][6];
  const std::uint32_t pairs = 1u << (2 * bits);
  for (std::uint32_t p = 0; p < pairs; ++p) {
    const std::uint32_t first = table.colour[p >> bits];
    const std::uint32_t second = table.colour[p & mask];
    const std::uint8_t bytes[6] = {
        static_cast<std::uint8_t>(first),  static_cast<std::uint8_t>(first >> 8),
        static_cast<std::uint8_t>(first >> 16), static_cast<std::uint8_t>(second),
        static_cast<std::uint8_t>(second >> 8), static_cast<std::uint8_t>(second >> 16)};
    std::memcpy(pair[p], bytes, 6);
  }
  for (std::uint32_t n = 0; n < 16; ++n) {
    if (bits == 2) {
      std::memcpy(out->nibble[n], pair[n], 6);  // a nibble is one pair
    } else {
      std::memcpy(out->nibble[n], pair[n >> 2], 6);  // a nibble is two pairs
      std::memcpy(out->nibble[n] + 6, pair[n & 3u], 6);
    }
  }
}

namespace {

// One or two bits a pixel: each nibble's pixels are copied whole.
template <std::uint32_t kBits>
void ExpandByNibble(const std::uint8_t* src, std::uint32_t pixels, const PackedColours& colours,
                    std::uint8_t* out) {
  constexpr std::uint32_t kPerNibble = 4 / kBits;
  constexpr std::uint32_t kNibbleBytes = 3 * kPerNibble;
  std::uint32_t x = 0;
  for (; x + 2 * kPerNibble <= pixels; x += 2 * kPerNibble) {
    const std::uint8_t v = *src++;
    std::memcpy(out, colours.nibble[v >> 4], kNibbleBytes);
    std::memcpy(out + kNibbleBytes, colours.nibble[v & 0x0Fu], kNibbleBytes);
    out += 2 * kNibbleBytes;
  }
  std::uint32_t rest = pixels - x;
  if (rest == 0) {
    return;
  }
  std::uint32_t v = *src;  // the row's last byte, only partly in the row
  if (rest >= kPerNibble) {
    std::memcpy(out, colours.nibble[v >> 4], kNibbleBytes);
    out += kNibbleBytes;
    rest -= kPerNibble;
    v <<= 4;
  }
  std::memcpy(out, colours.nibble[(v >> 4) & 0x0Fu], 3 * rest);  // its leading pixels
}

// Four bits a pixel: two pixels, six bytes, from each byte.
void ExpandNibbles(const std::uint8_t* src, std::uint32_t pixels, const PaletteTable& table,
                   std::uint8_t* out) {
  const std::uint32_t* colour = table.colour;
  std::uint32_t x = 0;
  for (; kLittleEndianHost && x + 2 <= pixels; x += 2) {
    const std::uint8_t v = *src++;
    const std::uint64_t both = static_cast<std::uint64_t>(colour[v >> 4]) |
                               static_cast<std::uint64_t>(colour[v & 0x0Fu]) << 24;
    std::memcpy(out, &both, 6);
    out += 6;
  }
  for (; x < pixels; ++x) {
    const std::uint32_t c = colour[(x & 1u) == 0 ? (*src >> 4) : (*src++ & 0x0Fu)];
    out[0] = static_cast<std::uint8_t>(c);
    out[1] = static_cast<std::uint8_t>(c >> 8);
    out[2] = static_cast<std::uint8_t>(c >> 16);
    out += 3;
  }
}

}  // namespace

void ExpandPackedTo24(const std::uint8_t* src, std::uint32_t pixels, const PackedColours& colours,
                      std::uint8_t* out) {
  switch (colours.bits) {
    case 1: ExpandByNibble<1>(src, pixels, colours, out); break;
    case 2: ExpandByNibble<2>(src, pixels, colours, out); break;
    default: ExpandNibbles(src, pixels, *colours.table, out); break;
  }
}

}  // namespace ebm
