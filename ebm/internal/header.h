// Inside the core: the header record's making, for OpenEmblem and for the
// tests and fuzz targets that give it an inflated BMP of their own.
#ifndef DADAZAVA_EBM_INTERNAL_HEADER_H
#define DADAZAVA_EBM_INTERNAL_HEADER_H

#include <cstdint>

#include "ebm/ebm.h"

namespace ebm {

// Reads and validates the information header at `header`, of which
// `available` bytes may be read. The fields are checked first, so that a
// refusal names the field at fault; then the header, palette, masks and
// declared pixel data must lie within the available bytes. On kNone `dib`
// is complete.
Refusal ReadDibHeader(const std::uint8_t* header, std::uint32_t available, DibHeader* dib);

// Bytes of header, palette and masks (biSize + 4 x PaletteCount + 12 with
// BI_BITFIELDS); 0 when biSize is below 40.
std::uint64_t HeaderSpan(const DibFields& f);

// The layout of a bit count and compression: kBlank for a bit count that
// is accepted with a compression that is not decoded.
Layout LayoutFor(std::uint32_t bitCount, std::uint32_t compression);

// True for the bit counts that pass validation.
bool AcceptedBitCount(std::uint32_t bitCount);

}  // namespace ebm

#endif
