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
  CopyPaletteEntries(dib, format, 256, table);
}

void CopyPaletteEntries(const DibHeader& dib, PixelFormat format, std::uint32_t wanted,
                        PaletteTable* table) {
  const std::uint32_t most = wanted <= 256 ? wanted : 256;
  const std::uint32_t entries = dib.paletteUsed <= most ? dib.paletteUsed : most;
  const std::uint8_t* palette = dib.header + kInfoHeaderSize;
  // An entry is stored blue, green, red, reserved.
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = palette + 4 * i;
    table->colour[i] = format == PixelFormat::kRgb24
                           ? static_cast<std::uint32_t>(e[2]) | static_cast<std::uint32_t>(e[1]) << 8 |
                                 static_cast<std::uint32_t>(e[0]) << 16
                           : ReadU32(e) & 0x00FFFFFFu;
  }
  for (std::uint32_t i = entries; i < most; ++i) {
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
  const std::uint32_t* colour = table.colour;
  switch (bits) {
    case 1: {
      // Four pixels, twelve bytes: eight in `low`, four in `high`.
      const std::uint64_t c[2] = {colour[0], colour[1]};
      for (std::uint32_t n = 0; n < 16; ++n) {
        const std::uint64_t c2 = c[(n >> 1) & 1u];
        out->low[n] = c[n >> 3] | c[(n >> 2) & 1u] << 24 | c2 << 48;
        out->high[n] = static_cast<std::uint32_t>(c2 >> 16 | c[n & 1u] << 8);
        const std::uint64_t rest = out->high[n];
        std::memcpy(out->wide[n], &out->low[n], 8);
        std::memcpy(out->wide[n] + 8, &rest, 8);
      }
      break;
    }
    case 2:
      // Two pixels, six bytes.
      for (std::uint32_t n = 0; n < 16; ++n) {
        out->low[n] = static_cast<std::uint64_t>(colour[n >> 2]) |
                      static_cast<std::uint64_t>(colour[n & 3u]) << 24;
      }
      break;
    default:
      for (std::uint32_t n = 0; n < 16; ++n) {
        out->low[n] = colour[n];
      }
      break;
  }
}

namespace {

void Put3(std::uint8_t* d, std::uint64_t c) {
  d[0] = static_cast<std::uint8_t>(c);
  d[1] = static_cast<std::uint8_t>(c >> 8);
  d[2] = static_cast<std::uint8_t>(c >> 16);
}

void Put4(std::uint8_t* d, std::uint64_t v) {
  const auto w = static_cast<std::uint32_t>(v);
  if (kLittleEndianHost) {
    std::memcpy(d, &w, 4);
  } else {
    Put3(d, w);
    d[3] = static_cast<std::uint8_t>(w >> 24);
  }
}

void Put8(std::uint8_t* d, std::uint64_t v) {
  if (kLittleEndianHost) {
    std::memcpy(d, &v, 8);
  } else {
    Put4(d, v);
    Put4(d + 4, v >> 32);
  }
}

// The colour of pixel i (from the first) of the byte v.
template <std::uint32_t kBits>
std::uint64_t PixelColour(const PackedColours& colours, std::uint32_t v, std::uint32_t i) {
  constexpr std::uint32_t kMask = (1u << kBits) - 1u;
  const std::uint32_t index = (v >> (8 - kBits - i * kBits)) & kMask;
  if (kBits == 4) {
    return colours.low[index];
  }
  // The nibble whose first pixel it is: index followed by zeros.
  const std::uint32_t nibble = index << (4 - kBits);
  return colours.low[nibble] & 0xFFFFFFu;
}

// One row of ExpandPackedTo24, inlined where rows are made in a loop.
template <std::uint32_t kBits>
inline void ExpandPackedRow(const std::uint8_t* src, std::uint32_t pixels, const PackedColours& colours,
                            std::uint8_t* out) {
  constexpr std::uint32_t kPerByte = 8 / kBits;
  const std::uint64_t* low = colours.low;
  const std::uint32_t* high = colours.high;
  std::uint32_t x = 0;
  if (kBits == 1) {
    // A byte is eight pixels, 24 bytes, from its two nibbles. While another
    // whole byte follows in the row, each nibble goes out as 16 bytes, the
    // last four of which the next nibble overwrites.
    for (; kLittleEndianHost && x + 16 <= pixels; x += 8) {
      const std::uint32_t v = *src++;
      std::memcpy(out, colours.wide[v >> 4], 16);
      std::memcpy(out + 12, colours.wide[v & 0x0Fu], 16);
      out += 24;
    }
    for (; x + 8 <= pixels; x += 8) {
      const std::uint32_t v = *src++;
      Put8(out, low[v >> 4]);
      Put4(out + 8, high[v >> 4]);
      Put8(out + 12, low[v & 0x0Fu]);
      Put4(out + 20, high[v & 0x0Fu]);
      out += 24;
    }
  } else if (kBits == 2) {
    // A byte is four pixels, 12 bytes, from its two nibbles. While another
    // pixel follows in the row, each nibble's six bytes go out as one word
    // of eight, the last two of which the next pixel overwrites.
    for (; kLittleEndianHost && x + 4 < pixels; x += 4) {
      const std::uint32_t v = *src++;
      Put8(out, low[v >> 4]);
      Put8(out + 6, low[v & 0x0Fu]);
      out += 12;
    }
    for (; x + 4 <= pixels; x += 4) {
      const std::uint32_t v = *src++;
      const std::uint64_t first = low[v >> 4];
      const std::uint64_t second = low[v & 0x0Fu];
      Put8(out, first | second << 48);
      Put4(out + 8, second >> 16);
      out += 12;
    }
  } else {
    // Two bytes are four pixels, 12 bytes. While another pixel follows in
    // the row, each pixel is one word, whose top byte the next overwrites.
    for (; kLittleEndianHost && x + 4 < pixels; x += 4) {
      const std::uint32_t v = src[0];
      const std::uint32_t u = src[1];
      src += 2;
      Put4(out, low[v >> 4]);
      Put4(out + 3, low[v & 0x0Fu]);
      Put4(out + 6, low[u >> 4]);
      Put4(out + 9, low[u & 0x0Fu]);
      out += 12;
    }
    for (; x + 4 <= pixels; x += 4) {
      const std::uint32_t v = src[0];
      const std::uint32_t u = src[1];
      src += 2;
      const std::uint64_t c2 = low[u >> 4];
      Put8(out, low[v >> 4] | low[v & 0x0Fu] << 24 | c2 << 48);
      Put4(out + 8, c2 >> 16 | low[u & 0x0Fu] << 8);
      out += 12;
    }
  }
  // The rest of the row, pixel by pixel: the last byte may hold pixels
  // past it, which are not written.
  for (; x < pixels; ++x) {
    const std::uint32_t i = x % kPerByte;
    Put3(out, PixelColour<kBits>(colours, *src, i));
    out += 3;
    if (i == kPerByte - 1) {
      ++src;
    }
  }
}

}  // namespace

template <std::uint32_t kBits>
void ExpandPackedTo24(const std::uint8_t* src, std::uint32_t pixels, const PackedColours& colours,
                      std::uint8_t* out) {
  ExpandPackedRow<kBits>(src, pixels, colours, out);
}

template <std::uint32_t kBits>
void ExpandPackedRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* out,
                      std::ptrdiff_t outStep, std::uint32_t rows, std::uint32_t pixels,
                      const PackedColours& colours) {
  for (std::uint32_t i = 0; i < rows; ++i) {
    ExpandPackedRow<kBits>(src, pixels, colours, out);
    src += srcStride;
    out += outStep;
  }
}

template void ExpandPackedRows<1>(const std::uint8_t*, std::size_t, std::uint8_t*, std::ptrdiff_t, std::uint32_t,
                                  std::uint32_t, const PackedColours&);
template void ExpandPackedRows<2>(const std::uint8_t*, std::size_t, std::uint8_t*, std::ptrdiff_t, std::uint32_t,
                                  std::uint32_t, const PackedColours&);
template void ExpandPackedRows<4>(const std::uint8_t*, std::size_t, std::uint8_t*, std::ptrdiff_t, std::uint32_t,
                                  std::uint32_t, const PackedColours&);
template void ExpandPackedTo24<1>(const std::uint8_t*, std::uint32_t, const PackedColours&, std::uint8_t*);
template void ExpandPackedTo24<2>(const std::uint8_t*, std::uint32_t, const PackedColours&, std::uint8_t*);
template void ExpandPackedTo24<4>(const std::uint8_t*, std::uint32_t, const PackedColours&, std::uint8_t*);

}  // namespace ebm
