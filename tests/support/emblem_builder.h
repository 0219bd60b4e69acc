// Emblems made in code: header fields in, DIB, BMP file and emblem bytes
// out, with the palettes, plain rows and pixel patterns they are drawn from.
//
// This header also brings in the rest of the toolkit, so that one include
// serves a test or a tool: byte buffers (bytes.h), run-length streams
// (run_length.h), files (files.h), decoding through GetPicture (decode.h)
// and through the core (core_decode.h), and the named fixture sets
// (fixture_sets.h).
#ifndef DADAZAVA_TESTS_SUPPORT_EMBLEM_BUILDER_H
#define DADAZAVA_TESTS_SUPPORT_EMBLEM_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/core_decode.h"
#include "tests/support/decode.h"
#include "tests/support/files.h"
#include "tests/support/fixture_sets.h"
#include "tests/support/run_length.h"

namespace fixture {

// The fields of a BITMAPINFOHEADER and what follows it. Every field is
// written as given, so that a fixture can state broken values; `sizeImage`
// 0 stays 0 in the header.
struct Bmp {
  std::uint32_t infoSize = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t sizeImage = 0;
  std::uint32_t clrUsed = 0;
  Bytes palette;  // raw bytes behind the header (RGBQUAD entries)
  Bytes masks;    // raw bytes behind the palette
  Bytes pixels;   // the pixel array
};

// The information header, palette, masks and pixels: what the normaliser reads.
Bytes Dib(const Bmp& bmp);
// The same behind a 14-byte BITMAPFILEHEADER: the file an emblem inflates to.
Bytes BmpFile(const Bmp& bmp);
// A zlib stream; at the default level it starts 0x78 0x9C, the emblem signature.
Bytes Compress(const Bytes& data, int level = -1);
inline Bytes Emblem(const Bmp& bmp) { return Compress(BmpFile(bmp)); }
// The whole stream inflated into at most `capacity` bytes; none when it
// does not inflate.
Bytes Inflate(const Bytes& stream, std::size_t capacity);

// Palette entries from 0xRRGGBB colours: blue, green, red, then `reserved`.
Bytes Palette(const std::vector<std::uint32_t>& rgb, std::uint8_t reserved = 0);
// The three bit-field masks of compression 3, as they follow the header.
Bytes Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue);

// Plain rows in stored order, each padded with zeros to a multiple of 4
// bytes. value(x, row) is a palette index for 1 to 8 bits, a 16- or 32-bit
// word for 16 and 32 bits, and 0xRRGGBB for 24 bits; bits above the depth
// are dropped.
Bytes PlainRows(int width, int rows, int bitCount,
                const std::function<std::uint32_t(int x, int row)>& value);
// A picture of plain rows, stored top-down when `height` is negative, with
// `palette` behind the header as it is; value(x, storedRow) as PlainRows
// takes it.
Bmp PlainPicture(int width, int height, int bitCount, Bytes palette,
                 const std::function<std::uint32_t(int x, int row)>& value);

// A zlib stream of `file` whose end lies past its first 10000 bytes: empty
// stored blocks (00, then LEN 0000 and NLEN FFFF) in front of one final
// stored block of the file.
Bytes StreamEndingPastTheWindow(const Bytes& file);

// A 24-bit picture (top-down when `height` is negative) of a colour that
// changes with every column and row.
Bmp Rgb24Picture(int width, int height);
// A palette picture of `bits` for tests of how the palette is counted:
// `entries` stored colours (0x102030, 0x102031, ...), biClrUsed `clrUsed`,
// every pixel index 0.
Bmp PaletteSizing(int bits, int width, int height, std::uint32_t clrUsed, std::size_t entries);

// Pixel patterns. Gradient: a colour that differs from its neighbours in
// every channel. Scatter: a hash in which every bit varies from pixel to
// pixel, one picture for each `seed`.
std::uint32_t Gradient(int x, int row);
std::uint32_t Scatter(int x, int row, std::uint32_t seed);

}  // namespace fixture

#endif
