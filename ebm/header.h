// The BMP information header inside an emblem, read once into a record
// and validated once. Everything downstream reads the record and a cursor
// with one end, never the header's bytes again.
//
// BITMAPINFOHEADER, 40 bytes, at no particular alignment in memory:
//   +0  u32 biSize          +20 u32 biSizeImage
//   +4  i32 biWidth         +24 i32 biXPelsPerMeter (ignored)
//   +8  i32 biHeight        +28 i32 biYPelsPerMeter (ignored)
//   +12 u16 biPlanes        +32 u32 biClrUsed
//   +14 u16 biBitCount      +36 u32 biClrImportant (ignored)
//   +16 u32 biCompression
// Then, with nothing between them: the palette (bit counts up to 8:
// PaletteCount entries of blue, green, red, reserved), three u32 masks
// (red, green, blue) when biCompression is BI_BITFIELDS, and the pixels.
#ifndef DADAZAVA_EBM_HEADER_H
#define DADAZAVA_EBM_HEADER_H

#include <cstdint>

#include "ebm/refusal.h"

// Widths and heights stay below this.
constexpr std::int32_t kExtentLimit = 10000;

struct DecodeState;
using RowDecoder = void (*)(DecodeState& s);

// The fields as stored.
struct DibFields {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // negative: rows stored top row first
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::uint32_t biClrUsed;
};

// The fields of the 40 bytes at `header`.
DibFields ReadDibFields(const std::uint8_t* header);

// An accepted header and all that follows from it.
struct DibHeader {
  DibFields fields;
  const std::uint8_t* header;  // the information header in the caller's bytes
  const std::uint8_t* end;     // one past the last byte that may be read
  std::int32_t width;          // 1 to 9999
  std::int32_t height;         // 1 to 9999: |biHeight|
  bool topDown;                // the source stores its top row first
  bool indexed;                // 8 bits or fewer: palette indices
  std::uint32_t paletteCount;  // entries stored before the pixels (PaletteCount)
  std::uint32_t paletteUsed;   // entries a pixel may name: min(paletteCount, 2^bits)
  std::uint32_t redMask;       // BI_BITFIELDS at 16 and 32 bits, else 0
  std::uint32_t greenMask;
  std::uint32_t blueMask;
  std::uint32_t pixelOffset;   // PixelDataOf: from the header to the pixels
  std::uint64_t extent;        // header, palette, masks and declared pixel bytes
  RowDecoder decode;           // null: the layout is not decoded and rows stay blank
};

// Reads and validates the header at `header`, of which `available` bytes
// may be read. The fields are checked first, so that a refusal names the
// field at fault; then the header, palette, masks and declared pixel data
// must lie within the available bytes. On kNone `dib` is complete.
Refusal ReadDibHeader(const std::uint8_t* header, std::uint32_t available, DibHeader* dib);

// Palette entries stored for these fields: 0 above 8 bits per pixel, else
// biClrUsed, or 2^biBitCount when that is 0.
std::uint32_t PaletteCount(const DibFields& f);

// Bytes of header, palette and masks (biSize + 4 x PaletteCount + 12 with
// BI_BITFIELDS); 0 when biSize is below 40.
std::uint64_t HeaderSpan(const DibFields& f);

// The layout's name for a bit count and compression: "plain", "RLE8",
// "RLE4", "1-bit RLE", "bit fields" or "R565"; null for any other value.
const char* CompressionName(std::uint16_t bitCount, std::uint32_t compression);

// Sizes of the 24-bit picture a decode gives: rows of blue, green, red
// padded to a multiple of 4 bytes.
std::uint32_t Stride24(std::int32_t width);
std::uint64_t PixelBytes24(std::int32_t width, std::int32_t height);

#endif
