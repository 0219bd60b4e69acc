// Inside the core: palette expansion, indices looked up in the palette one
// row at a time.
#ifndef DADAZAVA_EBM_INTERNAL_EXPAND_H
#define DADAZAVA_EBM_INTERNAL_EXPAND_H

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
// in the order of `format`.
void CopyPalette(const DibHeader& dib, PixelFormat format, PaletteTable* table);

// `pixels` indices at `indices` become their colours at `out`
// (3 x pixels bytes, nothing after them).
void ExpandTo24(const std::uint8_t* indices, std::uint32_t pixels, const PaletteTable& table,
                std::uint8_t* out);

// The colours of every nibble of a packed 1- or 2-bit row (four or two
// pixels, three bytes each), made once per picture from its table.
struct PackedColours {
  std::uint32_t bits;  // 1, 2 or 4
  const PaletteTable* table;
  std::uint8_t nibble[16][12];
};

void MakePackedColours(const PaletteTable& table, std::uint32_t bits, PackedColours* out);

// `pixels` packed pixels at `src` (the first of each byte in its most
// significant bits) become their colours at `out` (3 x pixels bytes,
// nothing after them); only the bytes that hold those pixels are read.
void ExpandPackedTo24(const std::uint8_t* src, std::uint32_t pixels, const PackedColours& colours,
                      std::uint8_t* out);

}  // namespace ebm

#endif
