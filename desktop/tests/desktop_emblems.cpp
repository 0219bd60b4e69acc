#include "desktop/tests/desktop_emblems.h"

#include <zlib.h>

#include <cstdint>

namespace desktop_test {

namespace {

using fixture::Bmp;
using fixture::Bytes;

// A picture whose every pixel differs from its neighbours, so that a row or
// a column out of place, or red and blue swapped, shows.
std::uint32_t Colour(int x, int y) {
  return static_cast<std::uint32_t>(((x * 37 + y * 11) & 0xFF) << 16 | ((x * 5 + y * 71) & 0xFF) << 8 |
                                    ((x * 97 + y * 3 + 17) & 0xFF));
}

Bytes Rgb24(int width, int height) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  const int rows = height < 0 ? -height : height;
  bmp.pixels = fixture::PlainRows(width, rows, 24, Colour);
  return fixture::Emblem(bmp);
}

Bytes Indexed(int bits, int width, int height) {
  Bmp bmp;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.width = width;
  bmp.height = height;
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < (1 << bits); ++i) {
    colours.push_back(Colour(i, 3 * i));
  }
  bmp.palette = fixture::Palette(colours);
  const int rows = height < 0 ? -height : height;
  bmp.pixels = fixture::PlainRows(width, rows, bits, [bits](int x, int y) {
    return static_cast<std::uint32_t>((x + 3 * y) % (1 << bits));
  });
  return fixture::Emblem(bmp);
}

Bytes Direct(int bits, std::uint32_t compression, const Bytes& masks, int width, int height) {
  Bmp bmp;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.compression = compression;
  bmp.masks = masks;
  bmp.width = width;
  bmp.height = height;
  bmp.pixels = fixture::PlainRows(width, height, bits, [](int x, int y) {
    return static_cast<std::uint32_t>(x * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u);
  });
  return fixture::Emblem(bmp);
}

// Run-length rows: `runs` pairs of count and value per row, each row ended.
Bytes RunLength(int bits, int width, int height) {
  Bmp bmp;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.compression = bits == 8 ? 1u : 2u;
  bmp.width = width;
  bmp.height = height;
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < (1 << bits); ++i) {
    colours.push_back(Colour(5 * i, i));
  }
  bmp.palette = fixture::Palette(colours);
  for (int y = 0; y < height; ++y) {
    const int half = width / 2;
    const auto a = static_cast<std::uint8_t>(bits == 8 ? y % 256 : ((y % 16) << 4 | (y + 5) % 16));
    const auto b = static_cast<std::uint8_t>(bits == 8 ? (y * 7 + 1) % 256 : ((y + 9) % 16) << 4 | (y + 2) % 16);
    bmp.pixels.insert(bmp.pixels.end(), {static_cast<std::uint8_t>(half), a,
                                         static_cast<std::uint8_t>(width - half), b, 0, 0});
  }
  bmp.pixels.insert(bmp.pixels.end(), {0, 1});
  return fixture::Emblem(bmp);
}

// Deflate's stored blocks behind the usual header 78 9C: the stream is a
// little longer than what it holds.
Bytes Stored(const Bytes& data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes out(length);
  compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 0);
  out.resize(length);
  out[1] = 0x9C;  // 0x789C is a multiple of 31 as well; the level bits are only a note
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::vector<NamedSource> DesktopEmblems() {
  std::vector<NamedSource> out;
  // Pictures.
  out.push_back({"rgb24-24x24", Rgb24(24, 24)});
  out.push_back({"rgb24-topdown", Rgb24(24, -24)});
  out.push_back({"rgb24-1x1", Rgb24(1, 1)});
  out.push_back({"rgb24-odd-7x5", Rgb24(7, 5)});
  out.push_back({"rgb24-wide-301x3", Rgb24(301, 3)});
  out.push_back({"indexed1-24x24", Indexed(1, 24, 24)});
  out.push_back({"indexed4-13x9", Indexed(4, 13, 9)});
  out.push_back({"indexed8-24x24-topdown", Indexed(8, 24, -24)});
  out.push_back({"direct16-555-11x6", Direct(16, 0, {}, 11, 6)});
  out.push_back({"direct16-565-bitfields", Direct(16, 3, fixture::Masks(0xF800, 0x07E0, 0x001F), 24, 24)});
  out.push_back({"direct16-r565", Direct(16, 0x35363552u, {}, 9, 4)});
  out.push_back({"direct32-plain", Direct(32, 0, {}, 24, 24)});
  out.push_back({"direct32-bitfields", Direct(32, 3, fixture::Masks(0xFF0000, 0xFF00, 0xFF), 5, 8)});
  out.push_back({"rle8-24x24", RunLength(8, 24, 24)});
  out.push_back({"rle4-24x24", RunLength(4, 24, 24)});
  // Only the first 10000 bytes count: junk after a whole stream is ignored.
  out.push_back({"trailing-junk", Cat(Rgb24(24, 24), Bytes(30000, 0xA5))});

  // Refused: not an emblem.
  out.push_back({"empty", {}});
  out.push_back({"two-bytes", {0x78, 0x9C}});
  out.push_back({"other-zlib-header", [] {
                   Bytes e = Rgb24(4, 4);
                   e[1] = 0xDA;
                   return e;
                 }()});
  out.push_back({"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}});
  // Refused: damaged.
  const Bytes good = Rgb24(24, 24);
  out.push_back({"cut-short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))});
  out.push_back({"bad-adler", [&good] {
                   Bytes e = good;
                   e.back() ^= 0x01;
                   return e;
                 }()});
  {
    // A BMP larger than the inflate window.
    Bmp big;
    big.width = 60;
    big.height = 60;
    big.pixels = Bytes(180 * 60, 0x33);
    out.push_back({"inflates-past-window", fixture::Emblem(big)});
  }
  {
    // A BMP of 9990 bytes (a 1 x 1 picture and bytes after it) in stored
    // blocks: the stream ends at byte 10001, one past what is read.
    Bmp big;
    big.pixels = Bytes(9990 - 54, 0);
    out.push_back({"stream-past-window", Stored(fixture::BmpFile(big))});
  }
  {
    Bmp v4;
    v4.infoSize = 108;
    v4.width = 2;
    v4.height = 2;
    v4.pixels = Bytes(68 + 16, 0);
    out.push_back({"v4-header", fixture::Emblem(v4)});
  }
  {
    Bmp wide;
    wide.width = 10000;
    wide.height = 1;
    wide.pixels = Bytes(16, 0);
    out.push_back({"too-wide", fixture::Emblem(wide)});
  }
  {
    Bmp planes;
    planes.planes = 2;
    planes.pixels = Bytes(4, 0);
    out.push_back({"two-planes", fixture::Emblem(planes)});
  }
  return out;
}

}  // namespace desktop_test
