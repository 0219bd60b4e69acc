// Palette expansion through a 256-entry table in which every index the
// palette does not hold is black.
#include "ebm/internal/expand.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
      // Rows of one bit are made from vectors of the two colours.
      out->two[0] = colour[0];
      out->two[1] = colour[1];
      break;
#endif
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

#if defined(__SSE2__)
// For the sixteen pixels of two bytes of one bit (48 bytes of colour, three
// vectors), the bit of the pixel each byte of the vectors belongs to: byte
// j is part of pixel j / 3. A single byte's eight pixels are the first 24
// bytes; the high half of the second vector is then never stored.
struct OneBitLanes {
  alignas(16) std::uint8_t bit[3][16];
};

constexpr OneBitLanes MakeOneBitLanes() {
  OneBitLanes t{};
  for (std::uint32_t k = 0; k < 3; ++k) {
    for (std::uint32_t j = 0; j < 16; ++j) {
      t.bit[k][j] = static_cast<std::uint8_t>(0x80u >> (((16 * k + j) / 3) % 8));
    }
  }
  return t;
}

constexpr OneBitLanes kOneBitLanes = MakeOneBitLanes();

// Sixteen pixels of colour 0 in the three vectors, and the same of colour 0
// xor colour 1.
struct OneBitColours {
  __m128i base[3];
  __m128i flip[3];
};

// Sixteen pixels of the colour c (low three bytes) in three vectors, from
// the three words that start with the colour's bytes 0, 1 and 2.
inline void RepeatColour(std::uint64_t c, __m128i* v) {
  const std::uint64_t p0 = c | c << 24 | c << 48;
  const std::uint64_t p1 = p0 >> 8 | (c >> 16) << 56;
  const std::uint64_t p2 = p0 >> 16 | ((c >> 16) | (c & 0xFFu) << 8) << 48;
  v[0] = _mm_set_epi64x(static_cast<long long>(p2), static_cast<long long>(p0));
  v[1] = _mm_set_epi64x(static_cast<long long>(p0), static_cast<long long>(p1));
  v[2] = _mm_set_epi64x(static_cast<long long>(p1), static_cast<long long>(p2));
}

inline OneBitColours MakeOneBitColours(const PackedColours& colours) {
  OneBitColours c;
  RepeatColour(colours.two[0], c.base);
  RepeatColour(colours.two[0] ^ colours.two[1], c.flip);
  return c;
}

// Colour 0, with colour 1's difference where the lane's pixel bit is set in
// the lane's byte of v.
inline __m128i OneBitLane(__m128i v, int k, const OneBitColours& colours) {
  const __m128i bit = _mm_load_si128(reinterpret_cast<const __m128i*>(kOneBitLanes.bit[k]));
  const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(v, bit), bit);
  return _mm_xor_si128(colours.base[k], _mm_and_si128(set, colours.flip[k]));
}

// The 24 bytes of the eight pixels of the byte b (bit 7 first).
inline void OneBitVectors(std::uint32_t b, const OneBitColours& colours, __m128i* o) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(b));
  o[0] = OneBitLane(v, 0, colours);
  o[1] = OneBitLane(v, 1, colours);
}

// The 24 bytes of the eight pixels of the byte b, stored at out.
inline void OneBitByte(std::uint32_t b, const OneBitColours& colours, std::uint8_t* out) {
  __m128i o[2];
  OneBitVectors(b, colours, o);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o[0]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), o[1]);
}

// The 48 bytes of the sixteen pixels of the bytes b0 and b1, stored at out:
// the first vector is all b0's, the second b0's in its low half and b1's in
// its high half, the third all b1's.
inline void OneBitPair(std::uint32_t b0, std::uint32_t b1, const OneBitColours& colours, std::uint8_t* out) {
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(b0 | b1 << 8));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);  // b0 four times, then b1 four times
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), OneBitLane(_mm_shuffle_epi32(x, 0x00), 0, colours));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), OneBitLane(_mm_shuffle_epi32(x, 0x50), 1, colours));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), OneBitLane(_mm_shuffle_epi32(x, 0x55), 2, colours));
}

// A row of one bit: two bytes' sixteen pixels at a time, then a byte's
// eight, then the 1 to 7 of its last byte, of which only their own bytes
// are stored.
inline void ExpandOneBitRow(const std::uint8_t* src, std::uint32_t pixels, const OneBitColours& colours,
                            std::uint8_t* out) {
  __m128i o[2];
  std::uint32_t x = 0;
  for (; x + 16 <= pixels; x += 16) {
    OneBitPair(src[0], src[1], colours, out);
    src += 2;
    out += 48;
  }
  for (; x + 8 <= pixels; x += 8) {
    OneBitByte(*src++, colours, out);
    out += 24;
  }
  if (x == pixels) {
    return;
  }
  OneBitVectors(*src, colours, o);
  std::uint32_t bytes = 3 * (pixels - x);
  __m128i v = o[0];
  if (bytes >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    out += 16;
    bytes -= 16;
    v = o[1];
  }
  if (bytes >= 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    out += 8;
    bytes -= 8;
    v = _mm_srli_si128(v, 8);
  }
  if (bytes >= 4) {
    const auto w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(out, &w, 4);
    out += 4;
    bytes -= 4;
    v = _mm_srli_si128(v, 4);
  }
  auto w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  for (; bytes != 0; --bytes, w >>= 8) {
    *out++ = static_cast<std::uint8_t>(w);
  }
}
#endif

// One row of ExpandPackedTo24, inlined where rows are made in a loop.
template <std::uint32_t kBits>
inline void ExpandPackedRow(const std::uint8_t* src, std::uint32_t pixels, const PackedColours& colours,
                            std::uint8_t* out) {
#if defined(__SSE2__)
  if (kBits == 1) {
    ExpandOneBitRow(src, pixels, MakeOneBitColours(colours), out);
    return;
  }
#endif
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
    for (; kLittleEndianHost && x + 8 < pixels; x += 8) {
      const std::uint32_t v = src[0];
      const std::uint32_t u = src[1];
      src += 2;
      Put8(out, low[v >> 4]);
      Put8(out + 6, low[v & 0x0Fu]);
      Put8(out + 12, low[u >> 4]);
      Put8(out + 18, low[u & 0x0Fu]);
      out += 24;
    }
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
#if defined(__SSE2__)
  if (kBits == 1) {
    const OneBitColours vectors = MakeOneBitColours(colours);
    if (pixels % 8 == 0) {
      // Rows of whole bytes: pairs of them, then the last where their
      // number is odd, with nothing left to look for.
      const std::uint32_t pairs = pixels / 16;
      const bool odd = (pixels & 8u) != 0;
      for (std::uint32_t i = 0; i < rows; ++i) {
        const std::uint8_t* s = src;
        std::uint8_t* o = out;
        for (std::uint32_t k = 0; k < pairs; ++k, s += 2, o += 48) {
          OneBitPair(s[0], s[1], vectors, o);
        }
        if (odd) {
          OneBitByte(*s, vectors, o);
        }
        src += srcStride;
        out += outStep;
      }
      return;
    }
    for (std::uint32_t i = 0; i < rows; ++i) {
      ExpandOneBitRow(src, pixels, vectors, out);
      src += srcStride;
      out += outStep;
    }
    return;
  }
#endif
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
