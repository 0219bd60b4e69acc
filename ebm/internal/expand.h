// Inside the core: palette expansion, indices looked up in the palette one
// row at a time.
#ifndef DADAZAVA_EBM_INTERNAL_EXPAND_H
#define DADAZAVA_EBM_INTERNAL_EXPAND_H

#include <cstddef>
#include <cstdint>

#include "ebm/ebm.h"

namespace ebm {

// The colour of every possible index in the target's order (blue, green,
// red, or red, green, blue), as the low three bytes of a word whose top
// byte is 0. Entries past the palette are black, so no index
// reads outside it; reserved bytes never reach a picture.
struct PaletteTable {
  std::uint32_t colour[256];
};

// The table of an accepted palette picture: its first paletteUsed entries,
// in the order of `format`, and black in every other entry.
void CopyPalette(const DibHeader& dib, PixelFormat format, PaletteTable* table);

// The same for the first `entries` (at most 256) entries only, the others
// left as they are: a picture whose pixels name at most 2^bits entries
// needs no more of the table.
void CopyPaletteEntries(const DibHeader& dib, PixelFormat format, std::uint32_t entries,
                        PaletteTable* table);

// `pixels` indices at `indices` become their colours at `out`
// (3 x pixels bytes, nothing after them).
void ExpandTo24(const std::uint8_t* indices, std::uint32_t pixels, const PaletteTable& table,
                std::uint8_t* out);

// The colours of every nibble of a packed row of 1, 2 or 4 bits, made once
// per picture from the first 2^bits entries of its table: a nibble is four
// pixels (1 bit), two (2 bits) or one (4 bits), three bytes each, held in
// the low bytes of `low` then `high` in the order they are written.
struct PackedColours {
  std::uint32_t bits;  // 1, 2 or 4
  std::uint64_t low[16];
  std::uint32_t high[16];  // 1 bit: the nibble's last four bytes
  // 1 bit: the nibble's twelve bytes, then four zeros, for a copy of 16.
  alignas(16) std::uint8_t wide[16][16];
  // 1 bit, with SSE2: the two colours only; the rows are made from vectors
  // of them, and low, high and wide are not made.
  std::uint32_t two[2];
};

void MakePackedColours(const PaletteTable& table, std::uint32_t bits, PackedColours* out);

// `pixels` packed pixels of kBits (1, 2 or 4) at `src` (the first of each
// byte in its most significant bits) become their colours at `out`
// (3 x pixels bytes, nothing after them); only the bytes that hold those
// pixels are read. The colours were made for kBits.
template <std::uint32_t kBits>
void ExpandPackedTo24(const std::uint8_t* src, std::uint32_t pixels, const PackedColours& colours,
                      std::uint8_t* out);

// `rows` rows of `pixels` packed pixels each as ExpandPackedTo24 makes
// them, the source rows `srcStride` bytes apart, the rows made `outStep`
// bytes apart (back in memory when negative). Every source row lies
// whole in the source.
template <std::uint32_t kBits>
void ExpandPackedRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* out,
                      std::ptrdiff_t outStep, std::uint32_t rows, std::uint32_t pixels,
                      const PackedColours& colours);

extern template void ExpandPackedRows<1>(const std::uint8_t*, std::size_t, std::uint8_t*, std::ptrdiff_t,
                                         std::uint32_t, std::uint32_t, const PackedColours&);
extern template void ExpandPackedRows<2>(const std::uint8_t*, std::size_t, std::uint8_t*, std::ptrdiff_t,
                                         std::uint32_t, std::uint32_t, const PackedColours&);
extern template void ExpandPackedRows<4>(const std::uint8_t*, std::size_t, std::uint8_t*, std::ptrdiff_t,
                                         std::uint32_t, std::uint32_t, const PackedColours&);
extern template void ExpandPackedTo24<1>(const std::uint8_t*, std::uint32_t, const PackedColours&,
                                         std::uint8_t*);
extern template void ExpandPackedTo24<2>(const std::uint8_t*, std::uint32_t, const PackedColours&,
                                         std::uint8_t*);
extern template void ExpandPackedTo24<4>(const std::uint8_t*, std::uint32_t, const PackedColours&,
                                         std::uint8_t*);

}  // namespace ebm

#endif
