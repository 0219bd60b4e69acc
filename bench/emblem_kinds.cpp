// The benchmarks' emblems: a badge design drawn at any size, in every
// kind the module decodes, built with the tests' emblem builder.
#include "bench/emblem_kinds.h"

#include <stdexcept>

#include "bench/sizes.h"

namespace bench {

// Draws a round badge by formula and packs it as a BMP in ten pixel formats, so that the
// benchmarks decode the same design every time. A pixel function picks an index or colour from the
// coordinates, a matching palette or direct colours go with it, and Finish turns the picture into
// the compressed stream, its inflated bytes and the file for the peer decoder. The two run-length
// growth builders skip the badge and write runs directly, so that the side can grow while the
// codes stay within a budget. Nothing is kept between calls, and a picture that outgrows the
// window throws instead of being returned.
const Kind kAllKinds[10] = {Kind::kPlain8, Kind::kRle8, Kind::kPlain4, Kind::kRle4,
                            Kind::kPlain2, Kind::kPlain1, Kind::kRle1,
                            Kind::kRgb16,  Kind::kRgb24, Kind::kBitfields32};

// The slug becomes part of the benchmark names, as in emblem/rle8/ours, so changing one renames
// its results. The question mark covers values outside the enumeration.
const char* KindSlug(Kind kind) {
  switch (kind) {
    case Kind::kPlain8: return "plain8";
    case Kind::kRle8: return "rle8";
    case Kind::kPlain4: return "plain4";
    case Kind::kRle4: return "rle4";
    case Kind::kPlain2: return "plain2";
    case Kind::kPlain1: return "plain1";
    case Kind::kRle1: return "rle1";
    case Kind::kRgb16: return "rgb16";
    case Kind::kRgb24: return "rgb24";
    case Kind::kBitfields32: return "bitfields32";
  }
  return "?";
}

namespace {

constexpr std::uint32_t kMagenta = 0xFF00FF;

// Palette index of the badge design at (x, y) of an n x n picture, row 0 at
// the bottom: 0 background, 1-2 ring, 3-34 quarters with stripes, 35 cross,
// 36-38 centre.
int DesignIndex(int x, int y, int n) {
  // Pixel centres are scaled to a 24-unit square around the origin, so the badge keeps its
  // proportions at any n. With n = 24, pixel (16, 16) lands at (4.5, 4.5).
  const double s = 24.0 / n;
  const double fx = (x + 0.5) * s - 12.0;
  const double fy = (y + 0.5) * s - 12.0;
  const double d2 = fx * fx + fy * fy;
  // The tests run from the outside in and the first match wins: squared distance settles
  // background, ring and centre before the cross and quarters are considered.
  if (d2 > 11.5 * 11.5) return 0;
  if (d2 > 9.5 * 9.5) return fy > 0 ? 2 : 1;
  if (d2 < 4.0) return 36 + static_cast<int>(d2) % 3;
  if (fx > -1.5 && fx < 1.5) return 35;
  if (fy > -1.5 && fy < 1.5) return 35;
  const int quarter = (fx < 0 ? 1 : 0) + (fy < 0 ? 2 : 0);
  // Adding 24 keeps the sum positive inside the ring, so the remainder cannot be negative. At
  // (4.5, 4.5) it is 33 / 3 = 11, and 11 % 4 gives stripe 3.
  const int stripe = (static_cast<int>((fx + fy + 24.0) / 3.0)) % 4;
  // Eight indexes a quarter: four stripes of two, alternating like a chessboard by pixel. Pixel
  // (16, 16) of 24 gives 3 + 0 + 6 + 0 = 9; the largest value is 3 + 24 + 6 + 1 = 34.
  return 3 + quarter * 8 + stripe * 2 + ((x + y) & 1);
}

std::uint32_t DesignColour(int index) {
  switch (index) {
    case 0: return kMagenta;
    case 1: return 0x8A6A10;
    case 2: return 0xE0C040;
    case 35: return 0xFFFFFF;
    case 36: return 0xC01010;
    case 37: return 0xE04040;
    case 38: return 0x801010;
    default: break;
  }
  const std::uint32_t bases[4] = {0x2040A0, 0x20A040, 0xA02040, 0x404040};
  // Only 3 to 34 may arrive here, since i / 8 selects one of four bases; callers must keep other
  // values out.
  const int i = index - 3;
  const std::uint32_t base = bases[i / 8];
  // The largest lift is 7 * 0x0C = 0x54 a channel, and the brightest base channel, 0xA0, then
  // reaches 0xF4, so no channel carries into the next. Index 9 gives 0x2040A0 + 0x484848 =
  // 0x6888E8.
  const std::uint32_t lift = static_cast<std::uint32_t>(i % 8) * 0x0C0C0C;
  return base + lift;
}

// The 24-bit colour with a little shading inside the badge, as painted
// emblems have.
std::uint32_t DesignRgb(int x, int y, int n) {
  const int index = DesignIndex(x, y, n);
  std::uint32_t c = DesignColour(index);
  // The background stays exactly magenta; only the badge itself is shaded.
  if (index != 0) {
    const auto shade = static_cast<std::uint32_t>((x * 3 + y * 5) % 8);
    std::uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
      std::uint32_t v = (c >> (8 * ch)) & 0xFF;
      // Clamping each channel keeps an overflow out of its neighbour: the white cross stays
      // 0xFFFFFF whatever the shade, which is 0 to 7.
      v = v + shade > 255 ? 255 : v + shade;
      out |= v << (8 * ch);
    }
    c = out;
  }
  return c;
}

// An empty result counts as failure, so a picture larger than kWindow stops the setup here instead
// of being measured.
Bytes Inflate(const Bytes& stream) {
  Bytes out = fixture::Inflate(stream, kWindow);
  if (out.empty()) {
    throw std::runtime_error("emblem does not inflate into the window");
  }
  return out;
}

// Builds everything a benchmark needs from one picture. The BMP is taken back out of the finished
// stream, so it holds the very bytes a decoder will see. Without a peer file the two BMPs are
// equal, which BmPeer and BmPaired test to decide whether to compress a separate stream. The peer
// is copied, so a caller's local is enough.
Emblem Finish(std::string name, const fixture::Bmp& bmp, const Bytes* peer = nullptr) {
  Emblem e;
  e.name = std::move(name);
  e.stream = fixture::Emblem(bmp);
  e.bmp = Inflate(e.stream);
  e.peerBmp = peer != nullptr ? *peer : e.bmp;
  e.width = bmp.width;
  // A negative BMP height means rows stored from the top down; the emblem records the plain size.
  e.height = bmp.height < 0 ? -bmp.height : bmp.height;
  e.outputBytes = static_cast<std::uint32_t>(PixelBlockBytes(e.width, e.height));
  // The benchmarks copy the stream into a buffer of kWindow bytes and clear the rest, so a longer
  // stream would overrun it.
  if (e.stream.size() > kWindow || e.bmp.size() > kWindow) {
    throw std::runtime_error("emblem beyond the windows: " + e.name);
  }
  return e;
}

Bytes Palette256() {
  std::vector<std::uint32_t> rgb(256);
  for (int i = 0; i < 256; ++i) {
    // Entries past the design hold a grey ramp, as saved palettes do.
    rgb[static_cast<std::size_t>(i)] =
        i < 39 ? DesignColour(i) : static_cast<std::uint32_t>(i) * 0x010101;
  }
  return fixture::Palette(rgb);
}

// Design indexes are used unchanged, which works because Palette256 puts DesignColour(i) at entry
// i for all 39 of them.
fixture::Bmp Plain8(int n) {
  return fixture::PlainPicture(n, n, 8, Palette256(), [n](int x, int y) {
    return static_cast<std::uint32_t>(DesignIndex(x, y, n));
  });
}

constexpr int kTypical = 24;

// The design in 16, 4 and 2 colours for the 24 x 24 emblems.
int Index4(int x, int y) {
  const int i = DesignIndex(x, y, kTypical);
  // White gets entry 15, which a remainder of 15 can never produce; the rest fold onto 0 to 14, so
  // 3, 18 and 33 share a colour. Palette16 must keep the same mapping.
  return i == 35 ? 15 : i % 15;
}

int Index2(int x, int y) {
  const int i = DesignIndex(x, y, kTypical);
  if (i == 0) return 0;
  if (i < 3) return 1;
  if (i >= 35) return 2;
  // The quarters become diagonal bands three pixels wide: x + y = 6 gives 2, even, so 3, while x +
  // y = 4 gives 1, odd, so 1.
  return ((x + y) / 3) % 2 == 0 ? 3 : 1;
}

int Index1(int x, int y) {
  const int i = DesignIndex(x, y, kTypical);
  // Ring, cross, centre and every other diagonal band are set; the background and the remaining
  // bands are 0.
  return i != 0 && (i < 3 || i >= 35 || ((x + y) / 3) % 2 == 0) ? 1 : 0;
}

Bytes Palette16() {
  std::vector<std::uint32_t> rgb;
  for (int i = 0; i < 16; ++i) rgb.push_back(DesignColour(i == 15 ? 35 : i));
  return fixture::Palette(rgb);
}

Bytes Palette4() { return fixture::Palette({kMagenta, 0xE0C040, 0xFFFFFF, 0x2040A0}); }

Bytes Palette2() { return fixture::Palette({kMagenta, 0x202020}); }

fixture::Bmp PlainTypical(int bits, Bytes palette, int (*index)(int, int)) {
  return fixture::PlainPicture(kTypical, kTypical, bits, std::move(palette), [index](int x, int y) {
    return static_cast<std::uint32_t>(index(x, y));
  });
}

// The same pixels as a run-length stream of runs and absolute pixels.
fixture::Bmp RunLengthTypical(fixture::RunLength kind, Bytes palette, int (*index)(int, int)) {
  // Row 0 is the bottom row, as in DesignIndex, so the coded picture matches the plain one from
  // the same index function.
  std::vector<std::vector<int>> rows;
  for (int y = 0; y < kTypical; ++y) {
    std::vector<int> row;
    for (int x = 0; x < kTypical; ++x) row.push_back(index(x, y));
    rows.push_back(row);
  }
  fixture::Bmp bmp;
  bmp.width = kTypical;
  bmp.height = kTypical;
  bmp.bitCount = static_cast<std::uint16_t>(fixture::BitCountOf(kind));
  bmp.compression = fixture::CompressionOf(kind);
  bmp.palette = std::move(palette);
  bmp.pixels = fixture::EncodeRunLength(kind, rows, fixture::RunLengthCodes::kRunsAndAbsolute);
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return bmp;
}

// The plain 8-bit file with the same pixels and colours, for the peer.
Bytes Plain8Equivalent(const Bytes& palette, int (*index)(int, int)) {
  // The palette may be shorter than 256 entries, so the index function must stay below its length.
  return fixture::BmpFile(fixture::PlainPicture(kTypical, kTypical, 8, palette, [index](int x, int y) {
    return static_cast<std::uint32_t>(index(x, y));
  }));
}

}  // namespace

Emblem TypicalEmblem(Kind kind) {
  constexpr int n = kTypical;
  switch (kind) {
    case Kind::kPlain8:
      return Finish("8-bit plain", Plain8(n));
    case Kind::kRle8: {
      // Starts from the plain picture for its size, depth and palette, then replaces only the
      // compression, pixels and image size.
      fixture::Bmp bmp = Plain8(n);
      std::vector<std::vector<int>> rows;
      for (int y = 0; y < n; ++y) {
        std::vector<int> row;
        for (int x = 0; x < n; ++x) row.push_back(DesignIndex(x, y, n));
        rows.push_back(row);
      }
      bmp.compression = 1;
      bmp.pixels = fixture::EncodeRunLength(fixture::RunLength::kRle8, rows,
                                            fixture::RunLengthCodes::kRunsAndAbsolute);
      bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
      // The peer cannot read BI_RLE8; it decodes the plain 8-bit equivalent.
      const Bytes plain = fixture::BmpFile(Plain8(n));
      return Finish("RLE8", bmp, &plain);
    }
    case Kind::kPlain4:
      return Finish("4-bit plain", PlainTypical(4, Palette16(), Index4));
    case Kind::kRle4: {
      // Nor BI_RLE4: the peer decodes the plain 4-bit picture.
      const Bytes plain = fixture::BmpFile(PlainTypical(4, Palette16(), Index4));
      return Finish("RLE4", RunLengthTypical(fixture::RunLength::kRle4, Palette16(), Index4), &plain);
    }
    case Kind::kPlain2: {
      // Nor 2-bit rows: the peer decodes the plain 8-bit equivalent.
      const Bytes plain = Plain8Equivalent(Palette4(), Index2);
      return Finish("2-bit plain", PlainTypical(2, Palette4(), Index2), &plain);
    }
    case Kind::kPlain1:
      return Finish("1-bit plain", PlainTypical(1, Palette2(), Index1));
    case Kind::kRle1: {
      // Nor the one-bit stream: the peer decodes the plain 1-bit picture.
      const Bytes plain = fixture::BmpFile(PlainTypical(1, Palette2(), Index1));
      return Finish("1-bit stream", RunLengthTypical(fixture::RunLength::kRle1, Palette2(), Index1), &plain);
    }
    case Kind::kRgb16: {
      fixture::Bmp bmp;
      bmp.width = n;
      bmp.height = n;
      bmp.bitCount = 16;
      bmp.pixels = fixture::PlainRows(n, n, 16, [](int x, int y) {
        const std::uint32_t c = DesignRgb(x, y, n);
        // Keeps the top five bits of each channel, red highest. For 0xE0C040 that is 28, 24 and 8,
        // packed as 0x7308.
        return (((c >> 19) & 0x1F) << 10) | (((c >> 11) & 0x1F) << 5) | ((c >> 3) & 0x1F);
      });
      return Finish("16-bit 5-5-5", bmp);
    }
    case Kind::kRgb24: {
      fixture::Bmp bmp;
      bmp.width = n;
      bmp.height = n;
      bmp.bitCount = 24;
      bmp.pixels = fixture::PlainRows(n, n, 24, [](int x, int y) { return DesignRgb(x, y, n); });
      return Finish("24-bit", bmp);
    }
    case Kind::kBitfields32: {
      fixture::Bmp bmp;
      bmp.width = n;
      bmp.height = n;
      bmp.bitCount = 32;
      bmp.compression = 3;
      // The masks match the 0xRRGGBB layout of DesignRgb, so its values are stored without
      // shifting and the top byte stays 0.
      bmp.masks = fixture::Masks(0x00FF0000, 0x0000FF00, 0x000000FF);
      bmp.pixels = fixture::PlainRows(n, n, 32, [](int x, int y) { return DesignRgb(x, y, n); });
      return Finish("32-bit bit fields", bmp);
    }
  }
  throw std::invalid_argument("kind");
}

Emblem Growth24(int side) {
  fixture::Bmp bmp;
  bmp.width = side;
  bmp.height = side;
  bmp.bitCount = 24;
  bmp.pixels = fixture::PlainRows(side, side, 24, [side](int x, int y) { return DesignRgb(x, y, side); });
  return Finish("24-bit " + std::to_string(side) + "x" + std::to_string(side), bmp);
}

namespace {
constexpr std::size_t kCodeBudget = 9000;  // bytes of run-length codes at most
}

Emblem GrowthRle8(int side) {
  const auto n = static_cast<std::size_t>(side);
  // A run's length is one byte, so a row takes its width divided by 255, rounded up: 1000 pixels
  // need 4 runs, 10 bytes with the end of line.
  const std::size_t runsPerRow = (n + 254) / 255;
  const std::size_t rowBytes = 2 * runsPerRow + 2;  // runs and end of line
  // Draw every (gap + 1)-th row, skipping the others with one delta each.
  std::size_t gap = 0;
  // Finds the smallest gap that fits the budget, counting 4 bytes per delta and 2 for the end of
  // picture. For side 1000, gap 0 costs 10002 bytes; gap 1 draws 500 rows for 5000 + 1996 + 2 =
  // 6998 and is taken.
  for (;; ++gap) {
    const std::size_t drawn = (n + gap) / (gap + 1);
    const std::size_t cost = drawn * rowBytes + (gap == 0 ? 0 : (drawn - 1) * 4) + 2;
    if (cost <= kCodeBudget) break;
  }
  // A delta stores its row count in one byte, so a wider gap could not be coded.
  if (gap > 255) throw std::runtime_error("rle8 gap");
  fixture::RunLengthWriter codes(fixture::RunLength::kRle8);
  for (std::size_t r = 0; r < n; r += gap + 1) {
    std::size_t left = n;
    int colour = static_cast<int>(r % 15);
    while (left > 0) {
      const std::size_t run = left < 255 ? left : 255;
      // Colours cycle through 1 to 15 and never use 0, so a coded pixel never takes the background
      // entry.
      codes.Run(static_cast<int>(run), 1 + colour % 15);
      ++colour;
      left -= run;
    }
    if (r + gap + 1 < n) {
      codes.EndOfLine();  // next row, column 0
      // The end of line has already moved up one row, so the delta adds only the gap, landing on r
      // + gap + 1 as the loop does.
      if (gap > 0) {
        codes.Delta(0, static_cast<int>(gap));
      }
    }
  }
  codes.EndOfPicture();
  fixture::Bmp bmp;
  bmp.width = side;
  bmp.height = side;
  bmp.bitCount = 8;
  bmp.compression = 1;
  // Zero would mean a full 256-entry palette at 8 bits, so the shorter one must be declared.
  bmp.clrUsed = 16;
  std::vector<std::uint32_t> rgb;
  for (int i = 0; i < 16; ++i) rgb.push_back(DesignColour(i));
  bmp.palette = fixture::Palette(rgb);
  bmp.pixels = codes.bytes();
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return Finish("RLE8 " + std::to_string(side) + "x" + std::to_string(side), bmp);
}

Emblem GrowthRle1(int side) {
  const auto n = static_cast<std::size_t>(side);
  const std::size_t runsPerRow = (n + 253) / 254;
  const std::size_t rowBytes = 2 * runsPerRow + 2;
  // No delta in this stream: the first rows are coded, the rest stay index 0.
  std::size_t rows = kCodeBudget / rowBytes;
  // Small pictures are coded whole. Side 1000 needs 10 bytes a row, so 9000 / 10 = 900 rows are
  // coded.
  if (rows > n) rows = n;
  fixture::RunLengthWriter codes(fixture::RunLength::kRle1);
  const int values[3][2] = {{1, 1}, {0, 0}, {1, 0}};  // all 1, all 0, 1 0 1 0 ...
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t left = n;
    // Starting at the row number shifts the pattern from row to row, so neighbouring rows begin
    // with different values.
    std::size_t k = r;
    while (left > 0) {
      // Since 254 is even, a full alternating run holds whole 1 0 pairs.
      const std::size_t run = left < 254 ? left : 254;
      const int* pair = values[k++ % 3];
      codes.Run(static_cast<int>(run), pair[0], pair[1]);
      left -= run;
    }
    if (r + 1 < rows) codes.EndOfLine();
  }
  fixture::Bmp bmp;
  bmp.width = side;
  bmp.height = side;
  bmp.bitCount = 1;
  bmp.compression = 2;
  bmp.palette = fixture::Palette({kMagenta, 0x202020});
  bmp.pixels = codes.bytes();
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return Finish("1-bit stream " + std::to_string(side) + "x" + std::to_string(side), bmp);
}

}  // namespace bench
