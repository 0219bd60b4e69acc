// Row decoders and the table that picks one. Each decoder reads one layout
// of source pixels (a bit count with a compression) through the DecodeState
// it is given, cannot fail, and leaves zero whatever it does not decode.
#ifndef DADAZAVA_DIB_DECODERS_H
#define DADAZAVA_DIB_DECODERS_H

#include <cstdint>

#include "dib/normalize.h"

using RowDecoder = void (*)(DecodeState& s);

// Palette sources (dib/decode_indexed.cpp).
void DecodeRows1(DecodeState& s);  // plain rows, eight pixels a byte
void DecodeRle1(DecodeState& s);   // the one-bit run-length stream (compression 2)
void DecodeRows2(DecodeState& s);  // plain rows, four pixels a byte
void DecodeRows4(DecodeState& s);  // plain rows, two pixels a byte
void DecodeRle4(DecodeState& s);   // BI_RLE4
void DecodeRows8(DecodeState& s);  // plain rows, one pixel a byte
void DecodeRle8(DecodeState& s);   // BI_RLE8

// Direct-colour sources (dib/decode_direct.cpp, dib/decode_rgb24.cpp).
void DecodeRows16(DecodeState& s);       // 5-5-5
void DecodeRows565(DecodeState& s);      // "R565"
void DecodeBitFields16(DecodeState& s);  // BI_BITFIELDS
void DecodeRows24(DecodeState& s);       // blue, green, red
void DecodeRows32(DecodeState& s);       // blue, green, red, ignored
void DecodeBitFields32(DecodeState& s);  // BI_BITFIELDS

// True for the bit counts that pass validation: every count some layout of
// the table reads.
bool AcceptedBitCount(std::int32_t bitCount);

// The decoder for a bit count and compression, or null when the table has
// none: such a picture keeps its zero rows (black, or palette entry 0).
RowDecoder DecoderFor(std::int32_t bitCount, std::uint32_t compression);

#endif
