// Palette pictures of 1, 2, 4 and 8 bits stored as plain rows: colours
// through GetPicture, and rows byte for byte through the core, with a
// palette in which every entry is a colour of its own, so that each pixel's
// colour names its index; unused bits and row padding ignored, unhandled
// compressions, and the end of the source data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "ebm/ebm.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

using namespace ebm;

namespace {

using fixture::Bmp;
using fixture::Bytes;
using fixture::Picture;

// A palette of `count` colours that differ from one another and from black.
std::vector<std::uint32_t> Colours(int count) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(static_cast<std::uint32_t>(0x102031 + i * 0x010507) & 0xFFFFFFu);  // low bytes differ
  }
  return out;
}

int IndexAt(int x, int row, int bits) {
  return (x * 5 + row * 3 + 1) % (1 << bits);
}

// Plain rows as PlainRows makes them, but with every bit that is not part of
// a pixel (the tail of the last byte, the padding bytes) set, so that a
// decoder that reads them shows it.
Bytes RowsWithJunk(int width, int rows, int bits) {
  Bytes out = fixture::PlainRows(width, rows, bits, [bits](int x, int r) {
    return static_cast<std::uint32_t>(IndexAt(x, r, bits));
  });
  const std::size_t usedBits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bits);
  const std::size_t stride = ((usedBits + 7) / 8 + 3) & ~static_cast<std::size_t>(3);
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* row = out.data() + stride * static_cast<std::size_t>(r);
    for (std::size_t bit = usedBits; bit < stride * 8; ++bit) {
      row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (0x80u >> (bit % 8)));
    }
  }
  return out;
}

Bmp PalettePicture(int width, int height, int bits) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.palette = fixture::Palette(Colours(1 << bits));
  bmp.pixels = RowsWithJunk(width, height < 0 ? -height : height, bits);
  return bmp;
}

// The 24-bit rows (bottom row first, zero padding to RowStride) that the
// core decodes from `dib`, which is handed over in a block of exactly its
// size, so that a read past its end is caught by the sanitizer.
struct Decoded {
  bool refused = true;
  Bytes rows;
};

Decoded Normalize(const Bytes& dib) {
  Decoded out;
  const fixture::CoreDecode d = fixture::DecodeDib(dib);
  if (d.refusal.kind != RefusalKind::kNone || !d.decoded) {
    return out;
  }
  out.refused = false;
  out.rows = d.rows.bytes;
  return out;
}

// The rows that indices[r][x] (r from the bottom) come out as in `bits`' colours.
Bytes Painted(const std::vector<std::vector<int>>& indices, int bits) {
  return fixture::PaletteRows(indices, Colours(1 << bits));
}

class PlainPalettePictures : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(PlainPalettePictures, ComeOutInTheirPaletteColours) {
  const auto [bits, width, height] = GetParam();
  const Picture p = fixture::DecodeMemory(fixture::Emblem(PalettePicture(width, height, bits)));
  ASSERT_EQ(p.result, kResultSuccess);
  ASSERT_EQ(p.Width(), width);
  const int rows = height < 0 ? -height : height;
  ASSERT_EQ(p.Height(), rows);
  const std::vector<std::uint32_t> colours = Colours(1 << bits);
  for (int stored = 0; stored < rows; ++stored) {
    const int fromBottom = height < 0 ? rows - 1 - stored : stored;
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(p.At(x, fromBottom), colours[static_cast<std::size_t>(IndexAt(x, stored, bits))])
          << "x " << x << " stored row " << stored;
    }
  }
}

// Widths 1 to 9 give every row padding at 8 bits, and every tail of the
// last byte at 1, 2 and 4 bits; 33 crosses several whole bytes at 1 bit.
INSTANTIATE_TEST_SUITE_P(BitsWidthsOrders, PlainPalettePictures,
                         ::testing::Combine(::testing::Values(1, 2, 4, 8),
                                            ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 33),
                                            ::testing::Values(3, -3)));

// Rows byte by byte: every pixel from its bits, zero past the width.
class PlainIndexRows : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PlainIndexRows, HoldTheSourceIndicesAndZeroPadding) {
  const auto [bits, width] = GetParam();
  const Decoded got = Normalize(fixture::Dib(PalettePicture(width, 2, bits)));
  ASSERT_FALSE(got.refused);
  std::vector<std::vector<int>> expected(2);
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < width; ++x) {
      expected[static_cast<std::size_t>(r)].push_back(IndexAt(x, r, bits));
    }
  }
  EXPECT_EQ(got.rows, Painted(expected, bits));
}

INSTANTIATE_TEST_SUITE_P(BitsWidths, PlainIndexRows,
                         ::testing::Combine(::testing::Values(1, 2, 4, 8),
                                            ::testing::Values(1, 3, 5, 8, 10, 16, 31)));

TEST(PlainRows, OneBitTenWideTakesFourBytesARow) {
  // Pixels 0-7 from the first byte, bit 7 first; 8 and 9 from bits 7 and 6
  // of the second; the rest of the second byte and two more are skipped.
  Bmp bmp;
  bmp.width = 10;
  bmp.height = 2;
  bmp.bitCount = 1;
  bmp.palette = fixture::Palette(Colours(2));
  bmp.pixels = {0xA5, 0x7F, 0xFF, 0xFF, 0x0F, 0x80, 0xEE, 0xEE};
  const Decoded got = Normalize(fixture::Dib(bmp));
  ASSERT_FALSE(got.refused);
  EXPECT_EQ(got.rows, Painted({{1, 0, 1, 0, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 0}}, 1));
}

TEST(PlainRows, FourBitThreeWideIgnoresTheLowNibbleOfItsSecondByte) {
  Bmp bmp;
  bmp.width = 3;
  bmp.height = 2;
  bmp.bitCount = 4;
  bmp.palette = fixture::Palette(Colours(16));
  bmp.pixels = {0x12, 0x3F, 0xFF, 0xFF, 0xAB, 0xCD, 0x00, 0x00};
  const Decoded got = Normalize(fixture::Dib(bmp));
  ASSERT_FALSE(got.refused);
  EXPECT_EQ(got.rows, Painted({{1, 2, 3}, {10, 11, 12}}, 4));
}

TEST(PlainRows, TwoBitPixelsRunFromTheTopBitPair) {
  Bmp bmp;
  bmp.width = 5;
  bmp.height = 1;
  bmp.bitCount = 2;
  bmp.palette = fixture::Palette(Colours(4));
  bmp.pixels = {0x1B, 0xBF, 0xFF, 0xFF};  // 00 01 10 11 | 10 (11 11 11 unused)
  const Decoded got = Normalize(fixture::Dib(bmp));
  ASSERT_FALSE(got.refused);
  EXPECT_EQ(got.rows, Painted({{0, 1, 2, 3, 2}}, 2));
}

TEST(PlainRows, EightBitFiveWideTakesEightBytesAndFourWideTakesFour) {
  Bmp five;
  five.width = 5;
  five.height = 2;
  five.bitCount = 8;
  five.palette = fixture::Palette(Colours(256));
  five.pixels = {1, 2, 3, 4, 5, 9, 9, 9, 6, 7, 8, 9, 10, 9, 9, 9};
  const Decoded gotFive = Normalize(fixture::Dib(five));
  ASSERT_FALSE(gotFive.refused);
  EXPECT_EQ(gotFive.rows, Painted({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}}, 8));

  Bmp four = five;
  four.width = 4;
  four.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const Decoded gotFour = Normalize(fixture::Dib(four));
  ASSERT_FALSE(gotFour.refused);
  EXPECT_EQ(gotFour.rows, Painted({{1, 2, 3, 4}, {5, 6, 7, 8}}, 8));
}

TEST(PlainRows, IndicesBeyondThePaletteComeOutBlack) {
  // A 4-bit picture with 5 palette entries holding index 15, and an 8-bit
  // one with 16 entries holding index 200, beside indices inside.
  Bmp four;
  four.width = 2;
  four.height = 1;
  four.bitCount = 4;
  four.clrUsed = 5;
  four.palette = fixture::Palette(Colours(5));
  four.pixels = {0xF4, 0, 0, 0};
  const Picture p4 = fixture::DecodeMemory(fixture::Emblem(four));
  ASSERT_EQ(p4.result, kResultSuccess);
  EXPECT_EQ(p4.At(0, 0), 0u);
  EXPECT_EQ(p4.At(1, 0), Colours(5)[4]);

  Bmp eight;
  eight.width = 2;
  eight.height = 1;
  eight.bitCount = 8;
  eight.clrUsed = 16;
  eight.palette = fixture::Palette(Colours(16));
  eight.pixels = {15, 200, 0, 0};
  const Picture p8 = fixture::DecodeMemory(fixture::Emblem(eight));
  ASSERT_EQ(p8.result, kResultSuccess);
  EXPECT_EQ(p8.At(0, 0), Colours(16)[15]);
  EXPECT_EQ(p8.At(1, 0), 0u);
}

// A compression that the decoder for the bit count does not handle leaves
// every pixel at index 0, and the load succeeds.
class UnhandledCompression : public ::testing::TestWithParam<std::tuple<int, std::uint32_t>> {};

TEST_P(UnhandledCompression, GivesPaletteEntryZeroEverywhere) {
  const auto [bits, compression] = GetParam();
  Bmp bmp = PalettePicture(6, 3, bits);
  bmp.compression = compression;
  if (compression == 3) {
    bmp.masks = fixture::Masks(0xF800, 0x07E0, 0x001F);  // 12 bytes before the pixels
  }
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  const Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  const std::uint32_t entry0 = Colours(1 << bits)[0];
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) {
      ASSERT_EQ(p.At(x, y), entry0) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    BitsAndCompressions, UnhandledCompression,
    ::testing::Values(std::make_tuple(1, 1u), std::make_tuple(1, 3u), std::make_tuple(2, 1u),
                      std::make_tuple(2, 2u), std::make_tuple(4, 1u), std::make_tuple(4, 3u),
                      std::make_tuple(8, 2u), std::make_tuple(8, 3u),
                      std::make_tuple(8, 0x35363552u)));

// The source ends inside the rows (biSizeImage 1 lets the extent test pass):
// exactly the pixels whose bytes lie before the end are written, every other
// pixel stays blank (palette entry 0), and nothing at or past the end is read.
class PlainRowsCutShort : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PlainRowsCutShort, KeepThePixelsWhoseBytesArePresent) {
  const auto [bits, width] = GetParam();
  const int height = 3;
  Bmp bmp = PalettePicture(width, height, bits);
  bmp.sizeImage = 1;
  const Bytes full = fixture::Dib(bmp);
  const std::size_t pixelStart = full.size() - bmp.pixels.size();
  const std::size_t rowBytes = (static_cast<std::size_t>(width * bits) + 7) / 8;
  const std::size_t srcStride = (rowBytes + 3) & ~static_cast<std::size_t>(3);
  for (std::size_t present = 1; present <= bmp.pixels.size(); ++present) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(pixelStart + present));
    const Decoded got = Normalize(cut);
    ASSERT_FALSE(got.refused) << present;
    std::vector<std::vector<int>> expected(height, std::vector<int>(static_cast<std::size_t>(width), 0));
    for (int r = 0; r < height; ++r) {
      for (int x = 0; x < width; ++x) {
        const std::size_t byte = static_cast<std::size_t>(r) * srcStride +
                                 static_cast<std::size_t>(x * bits) / 8;
        if (byte < present) {
          expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(x)] = IndexAt(x, r, bits);
        }
      }
    }
    ASSERT_EQ(got.rows, Painted(expected, bits)) << "pixel bytes present: " << present;
  }
}

INSTANTIATE_TEST_SUITE_P(BitsWidths, PlainRowsCutShort,
                         ::testing::Combine(::testing::Values(1, 2, 4, 8),
                                            ::testing::Values(3, 12, 21)));

TEST(PlainRows, SizeImageSmallerThanTheRowsStillLoads) {
  // Only the bottom row's bytes are inflated; GetPicture returns 0 with the
  // rows above it at palette entry 0.
  Bmp bmp = PalettePicture(8, 3, 8);
  bmp.pixels.resize(8);
  bmp.sizeImage = 8;
  const Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  const std::vector<std::uint32_t> colours = Colours(256);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(p.At(x, 0), colours[static_cast<std::size_t>(IndexAt(x, 0, 8))]);
    EXPECT_EQ(p.At(x, 1), colours[0]);
    EXPECT_EQ(p.At(x, 2), colours[0]);
  }
}

}  // namespace
