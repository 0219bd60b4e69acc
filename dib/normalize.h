// The DIB normaliser: turns the packed DIB inside an emblem into a
// CanonicalDib (40-byte header, palette for 8-bit, rows bottom-up, each
// pixel one palette index or blue, green, red).
//
// Everything one decode needs is in a DecodeState that NormalizeDib keeps on
// its own stack and hands to the row decoder it calls, so any number of
// threads may normalise pictures at the same time.
#ifndef DADAZAVA_DIB_NORMALIZE_H
#define DADAZAVA_DIB_NORMALIZE_H

#include <cstddef>
#include <cstdint>

#include "winapi/win_api.h"

// Why NormalizeDib or ExpandTo24 made no picture, in the order in which the
// source is examined.
enum class DibOutcome : std::uint8_t {
  kPicture,                   // a picture was made
  kHeaderCut,                 // fewer than 40 bytes follow the file header
  kHeaderSize,                // biSize is not 40
  kPlanes,                    // biPlanes is not 1
  kWidth,                     // biWidth is not 1 to 9999
  kHeight,                    // |biHeight| is not 1 to 9999
  kBitCount,                  // biBitCount is not 1, 2, 4, 8, 16, 24 or 32
  kPaletteOrMasksBeyondData,  // the palette or the masks run past the data
  kPixelsBeyondData,          // the declared pixel data run past the data
  kNotIndexed,                // ExpandTo24 was given no 8-bit picture
  kOutOfMemory,               // the picture's block could not be had
};

struct DecodeState {
  const std::uint8_t* srcHeader;  // source BITMAPINFOHEADER; alignment origin
  std::uint8_t* dstHeader;        // CanonicalDib being filled
  std::int32_t width;
  std::int32_t height;            // always positive once validated
  std::int32_t dstStride;
  std::int32_t bitCount;
  std::int32_t topDown;           // 1 when the source stores its top row first
  const std::uint8_t* srcCursor;  // read position in the source pixel data
  std::uint32_t redMask;
  std::uint32_t greenMask;
  std::uint32_t blueMask;
  // One past the last source byte that may be read: srcHeader plus the
  // available count. No decoder reads at or beyond it.
  const std::uint8_t* srcEnd;
};

// Validates the source DIB (available bytes from header on) and decodes it.
// Returns a new CanonicalDib (caller releases with GlobalFree) or null; when
// `outcome` is given it receives the reason. When `record` is given it
// receives the DecodeState as the decoder left it: its pointers refer to the
// source and to the returned block.
HGLOBAL NormalizeDib(const std::uint8_t* header, std::uint32_t available,
                     DibOutcome* outcome = nullptr, DecodeState* record = nullptr);

HGLOBAL CreateCanonicalDib(std::int32_t colours, std::int32_t width, std::int32_t height,
                           std::int32_t bitCount);
void CopyPalette(const std::uint8_t* srcHeader, std::uint8_t* dstHeader);
std::uint32_t PaletteCount(const std::uint8_t* header);
const std::uint8_t* PixelDataOf(const std::uint8_t* header);
std::uint8_t* PixelDataOf(std::uint8_t* header);
std::uint64_t HeaderSpan(const std::uint8_t* header);

// Where the rows of a CanonicalDib start: after the 40-byte header and its
// palette (biClrUsed entries, 256 when that is 0, none at 24 bits).
std::size_t CanonicalPixelOffset(const std::uint8_t* dib);

// The CanonicalDib row that receives source row `row` (counted in the order
// in which the source stores its rows): top-down sources are turned over.
inline std::uint8_t* DestRowAddress(const DecodeState& s, std::int32_t row) {
  const std::int32_t index = s.topDown == 1 ? s.height - row - 1 : row;
  return s.dstHeader + CanonicalPixelOffset(s.dstHeader) +
         static_cast<std::size_t>(index) * static_cast<std::size_t>(s.dstStride);
}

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

#endif
