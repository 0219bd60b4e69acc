// Inside the core: the row decoders and the record they work through. Each
// decoder reads one layout of source pixels (a bit count with a
// compression), cannot fail, and hands its rows, in the order in which the source stores them, to the
// frame (NormalizeDib), which puts them into the caller's memory.
//
// The protocol, for stored rows in increasing order, each at most once:
//   d = DestRowAddress(s, i);   where row i goes; null when nothing samples it
//   ... write `width` pixels at d (palette pictures: one index byte each;
//       others: three colour bytes in the target's order), or nothing
//       when d is null ...
//   RowDone(s, i);
// Rows a decoder never hands over stay blank. The buffer of a palette row
// is all index 0 when it is handed out; a direct-colour row is the caller's
// memory, so a decoder that stops inside one blanks the rest of it
// (BlankPixels).
//
// A palette decoder may look its pixels up itself where the decode is at
// full size: once PaletteRows gives it the table, DestRowAddress gives the
// caller's rows and the decoder writes its colours there, as a
// direct-colour decoder does.
#ifndef DADAZAVA_EBM_INTERNAL_DECODERS_H
#define DADAZAVA_EBM_INTERNAL_DECODERS_H

#include <cstddef>
#include <cstdint>

#include "ebm/ebm.h"

namespace ebm {

struct RowSink;
struct PaletteTable;  // ebm/internal/expand.h

struct DecodeState {
  const std::uint8_t* srcHeader;  // source BITMAPINFOHEADER; alignment origin
  const std::uint8_t* srcCursor;  // read position in the source pixel data
  // One past the last source byte that may be read. No decoder reads at or
  // beyond it.
  const std::uint8_t* srcEnd;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t redMask;
  std::uint32_t greenMask;
  std::uint32_t blueMask;
  // Direct-colour decoders write red, green, blue instead of blue, green,
  // red (PixelFormat::kRgb24). A palette decoder need not know: its table
  // holds the colours in the target's order.
  bool rgb;
  RowSink* sink;
};

// A decoder: one layout of source pixels into the frame's rows.
using RowDecoder = void (*)(DecodeState& s);

// The frame's side of the protocol (ebm/normalize.cpp).
std::uint8_t* DestRowAddress(DecodeState& s, std::int32_t row);
void RowDone(DecodeState& s, std::int32_t row);
// The palette, for a palette decoder that writes 24-bit rows itself from
// now on; null when it must hand over index rows (a sampled decode).
const PaletteTable* PaletteRows(DecodeState& s);
// Writes `pixels` blank pixels at d, in the kind of row handed out.
void BlankPixels(DecodeState& s, std::uint8_t* d, std::uint32_t pixels);

// Where 24-bit rows go straight into the caller's memory (a decode at full
// size, no row handed out yet), stored row i is at first + i x step, and a
// decoder may write rows 0 to n - 1 in order there without DestRowAddress
// and RowDone, then report StraightRowsDone(s, n).
struct RowRun {
  std::uint8_t* first;
  std::ptrdiff_t step;
};
bool StraightRows(DecodeState& s, RowRun* run);
void StraightRowsDone(DecodeState& s, std::int32_t rows);

// Bytes of the source from the read position on that may still be read.
inline std::uint64_t SourceBytesLeft(const DecodeState& s, const std::uint8_t* cursor) {
  return cursor < s.srcEnd ? static_cast<std::uint64_t>(s.srcEnd - cursor) : 0;
}

// Moves a read position on to the next multiple of `unit` (a power of two)
// from the header's first byte. Skipped bytes are never read.
inline const std::uint8_t* AlignFromHeader(const DecodeState& s, const std::uint8_t* cursor,
                                           std::uint32_t unit) {
  const auto offset = static_cast<std::uint64_t>(cursor - s.srcHeader);
  const std::uint64_t pad = (unit - (offset & (unit - 1))) & (unit - 1);
  // Never step past the end of the source: nothing behind it is read anyway.
  return pad <= SourceBytesLeft(s, cursor) ? cursor + pad : s.srcEnd;
}

// Palette sources (ebm/decode_indexed.cpp).
void DecodeRows1(DecodeState& s);  // plain rows, eight pixels a byte
void DecodeRle1(DecodeState& s);   // the one-bit run-length stream (compression 2)
void DecodeRows2(DecodeState& s);  // plain rows, four pixels a byte
void DecodeRows4(DecodeState& s);  // plain rows, two pixels a byte
void DecodeRle4(DecodeState& s);   // BI_RLE4
void DecodeRows8(DecodeState& s);  // plain rows, one pixel a byte
void DecodeRle8(DecodeState& s);   // BI_RLE8

// Direct-colour sources (ebm/decode_direct.cpp).
void DecodeRows16(DecodeState& s);       // 5-5-5
void DecodeRows565(DecodeState& s);      // "R565"
void DecodeBitFields16(DecodeState& s);  // BI_BITFIELDS
void DecodeRows24(DecodeState& s);       // blue, green, red
void DecodeRows32(DecodeState& s);       // blue, green, red, ignored
void DecodeBitFields32(DecodeState& s);  // BI_BITFIELDS

// The decoder of a layout (ebm/decoders.cpp), or null for Layout::kBlank:
// such a picture keeps its blank rows (black, or palette entry 0).
RowDecoder DecoderFor(Layout layout);

}  // namespace ebm

#endif
