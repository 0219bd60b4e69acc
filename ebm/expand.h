// Palette expansion: indices looked up in the palette, one row at a time.
#ifndef DADAZAVA_EBM_EXPAND_H
#define DADAZAVA_EBM_EXPAND_H

#include <cstdint>

#include "ebm/header.h"

// Blue, green, red of every possible index, as the low three bytes of a
// word whose top byte is 0. Entries past the palette are black, so no index
// reads outside it; reserved bytes never reach a picture.
struct PaletteTable {
  std::uint32_t colour[256];
};

// The table of an accepted palette picture: its first paletteUsed entries.
void CopyPalette(const DibHeader& dib, PaletteTable* table);

// `pixels` indices at `indices` become blue, green, red at `out`
// (3 x pixels bytes, nothing after them).
void ExpandTo24(const std::uint8_t* indices, std::uint32_t pixels, const PaletteTable& table,
                std::uint8_t* out);

#endif
