// The DIB normaliser: turns the packed DIB inside an emblem into a
// CanonicalDib (40-byte header, palette for 8-bit, rows bottom-up, each
// pixel one palette index or blue, green, red), through one module-level
// DecodeState that the row decoders work on.
#ifndef DADAZAVA_DIB_NORMALIZE_H
#define DADAZAVA_DIB_NORMALIZE_H

#include <cstdint>

#include "winapi/win_api.h"

struct DecodeState {
  const std::uint8_t* srcHeader;  // source BITMAPINFOHEADER; alignment origin
  std::uint8_t* dstHeader;        // CanonicalDib being filled
  std::int32_t width;
  std::int32_t height;            // always positive once validated
  std::int32_t dstStride;
  std::int32_t bitCount;
  std::int32_t topDown;           // 1 when the source stores its top row first
  const std::uint8_t* srcCursor;  // read position in the source pixel data
  std::uint8_t* dstRow;           // CanonicalDib row being written
  std::uint32_t redMask;
  std::uint32_t greenMask;
  std::uint32_t blueMask;
  // One past the last source byte that may be read: srcHeader plus the
  // available count. No decoder reads at or beyond it.
  const std::uint8_t* srcEnd;
};

extern DecodeState gDecodeState;

// Validates the source DIB (available bytes from header on) and decodes it.
// Returns a new CanonicalDib (caller releases with GlobalFree) or null.
HGLOBAL NormalizeDib(const std::uint8_t* header, std::uint32_t available);

HGLOBAL CreateCanonicalDib(std::int32_t colours, std::int32_t width, std::int32_t height,
                           std::int32_t bitCount);
void CopyPalette(const std::uint8_t* srcHeader, std::uint8_t* dstHeader);
std::uint32_t PaletteCount(const std::uint8_t* header);
const std::uint8_t* PixelDataOf(const std::uint8_t* header);
std::uint8_t* PixelDataOf(std::uint8_t* header);
std::uint64_t HeaderSpan(const std::uint8_t* header);
std::uint8_t* DestRowAddress(std::int32_t row);

// Bytes of the source from the read position on that may still be read.
inline std::uint64_t SourceBytesLeft(const std::uint8_t* cursor) {
  return cursor < gDecodeState.srcEnd
             ? static_cast<std::uint64_t>(gDecodeState.srcEnd - cursor)
             : 0;
}

// Moves a read position on to the next multiple of `unit` (a power of two)
// from the header's first byte. Skipped bytes are never read.
inline const std::uint8_t* AlignFromHeader(const std::uint8_t* cursor, std::uint32_t unit) {
  const auto offset = static_cast<std::uint64_t>(cursor - gDecodeState.srcHeader);
  const std::uint64_t pad = (unit - (offset & (unit - 1))) & (unit - 1);
  // Never step past the end of the source: nothing behind it is read anyway.
  return pad <= SourceBytesLeft(cursor) ? cursor + pad : gDecodeState.srcEnd;
}

#endif
