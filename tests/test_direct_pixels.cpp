// 16- and 32-bit pixels through GetPicture: one pixel in, blue, green and
// red out, for the fixed layouts and for bit-field masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "ebm/ebm.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

using namespace ebm;

namespace {

using fixture::Bmp;
using fixture::Bytes;
using fixture::Picture;

// The tables below fill this by position, so the order of the fields matters to every entry: the
// masks run red, green, blue, but the expected bytes run blue, green, red.
struct PixelCase {
  const char* name;
  std::uint16_t bitCount;
  std::uint32_t compression;
  std::uint32_t red, green, blue;  // masks, written only for bit fields
  // In the 16-bit cases only the low 16 bits are stored; OnePixel casts the rest away.
  std::uint32_t pixel;
  std::uint8_t b, g, r;  // expected output bytes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PixelCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

// The pixel is the first of its row. At 16 bits a second pixel 0xFFFF
// follows it, so that a pixel that took bits from the bytes after it shows.
Bmp OnePixel(const PixelCase& c) {
  Bmp bmp;
  bmp.bitCount = c.bitCount;
  bmp.compression = c.compression;
  bmp.height = 1;
  // Bit-field pixels start after the three masks, at offset 52 instead of 40, so the masks may be
  // present only for this compression.
  if (c.compression == kBiBitFields) {
    bmp.masks = fixture::Masks(c.red, c.green, c.blue);
  }
  // Two 16-bit pixels fill the 4 bytes a DIB row is aligned to, so the neighbour takes the place
  // of padding. In Bit16AloneGivesZero a 32-bit load would find bit 16 set in the neighbour and
  // give red 0x80 where 0 is expected.
  if (c.bitCount == 16) {
    bmp.width = 2;
    fixture::PutU16(bmp.pixels, static_cast<std::uint16_t>(c.pixel));
    fixture::PutU16(bmp.pixels, 0xFFFF);
  } else {
    bmp.width = 1;
    fixture::PutU32(bmp.pixels, c.pixel);
  }
  return bmp;
}

// Holds no state: each table below runs the one test body over its own cases, under its own
// prefix.
class DirectPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(DirectPixel, DecodesToTheseBytes) {
  const PixelCase& c = GetParam();
  const Picture p = fixture::DecodeMemory(fixture::Emblem(OnePixel(c)));
  ASSERT_EQ(p.result, kResultSuccess);
  // The output has 24 bits at either source depth, which is why three bytes are compared whatever
  // the case.
  ASSERT_EQ(p.BitCount(), 24);
  // This must stop the test, not just record a failure, because the next line indexes the first
  // three bytes. The 16-bit neighbour's own output is not compared.
  ASSERT_GE(p.pixels.size(), 3u);
  EXPECT_EQ((Bytes{p.pixels[0], p.pixels[1], p.pixels[2]}), (Bytes{c.b, c.g, c.r}));
}

// 16-bit BI_RGB: blue bits 0-4, green 5-9, red 10-14, each widened to 8 x f;
// bit 15 is ignored.
INSTANTIATE_TEST_SUITE_P(Rgb555, DirectPixel, ::testing::Values(
    PixelCase{"White", 16, kBiRgb, 0, 0, 0, 0x7FFF, 0xF8, 0xF8, 0xF8},
    PixelCase{"Blue", 16, kBiRgb, 0, 0, 0, 0x001F, 0xF8, 0, 0},
    PixelCase{"Green", 16, kBiRgb, 0, 0, 0, 0x03E0, 0, 0xF8, 0},
    PixelCase{"Red", 16, kBiRgb, 0, 0, 0, 0x7C00, 0, 0, 0xF8},
    PixelCase{"TopBitOfEachField", 16, kBiRgb, 0, 0, 0, 0x4210, 0x80, 0x80, 0x80},
    PixelCase{"LowBitOfEachField", 16, kBiRgb, 0, 0, 0, 0x0421, 0x08, 0x08, 0x08},
    PixelCase{"Bit15Alone", 16, kBiRgb, 0, 0, 0, 0x8000, 0, 0, 0},
    PixelCase{"Bit15WithWhite", 16, kBiRgb, 0, 0, 0, 0xFFFF, 0xF8, 0xF8, 0xF8},
    PixelCase{"Mixed", 16, kBiRgb, 0, 0, 0, 0x1234, 0xA0, 0x88, 0x20},
    PixelCase{"Black", 16, kBiRgb, 0, 0, 0, 0x0000, 0, 0, 0}));

// "R565": blue bits 0-4, green 5-10 widened to 4 x g, red 11-15.
INSTANTIATE_TEST_SUITE_P(R565, DirectPixel, ::testing::Values(
    PixelCase{"White", 16, kBiR565, 0, 0, 0, 0xFFFF, 0xF8, 0xFC, 0xF8},
    PixelCase{"Green", 16, kBiR565, 0, 0, 0, 0x07E0, 0, 0xFC, 0},
    PixelCase{"Red", 16, kBiR565, 0, 0, 0, 0xF800, 0, 0, 0xF8},
    PixelCase{"Blue", 16, kBiR565, 0, 0, 0, 0x001F, 0xF8, 0, 0},
    PixelCase{"LowBitOfEachField", 16, kBiR565, 0, 0, 0, 0x0821, 0x08, 0x04, 0x08},
    PixelCase{"Mixed", 16, kBiR565, 0, 0, 0, 0x1234, 0xA0, 0x44, 0x10}));

// 16-bit masks: the highest set bit of the mask lands on bit 7 of the channel.
INSTANTIATE_TEST_SUITE_P(Bitfields16, DirectPixel, ::testing::Values(
    PixelCase{"Bit0MaskSet", 16, kBiBitFields, 0, 0, 0x0001, 0x0001, 0x80, 0, 0},
    PixelCase{"Bit0MaskClear", 16, kBiBitFields, 0, 0, 0x0001, 0xFFFE, 0, 0, 0},
    PixelCase{"Bit15Mask", 16, kBiBitFields, 0x8000, 0, 0, 0x8000, 0, 0, 0x80},
    PixelCase{"All16BitsGiveTheHighByte", 16, kBiBitFields, 0, 0, 0xFFFF, 0xABCD, 0xAB, 0, 0},
    PixelCase{"LowNibble", 16, kBiBitFields, 0, 0x000F, 0, 0xFFFD, 0, 0xD0, 0},
    PixelCase{"TwoBitField", 16, kBiBitFields, 0x0003, 0, 0, 0x0002, 0, 0, 0x80},
    PixelCase{"Bits4To11", 16, kBiBitFields, 0, 0x0FF0, 0, 0xFABF, 0, 0xAB, 0},
    PixelCase{"TenBitFieldGivesItsTop8", 16, kBiBitFields, 0x03FF, 0, 0, 0x02A5, 0, 0, 0xA9},
    PixelCase{"TenBitFieldLowBitsDropped", 16, kBiBitFields, 0x03FF, 0, 0, 0x0003, 0, 0, 0},
    PixelCase{"Overlapping", 16, kBiBitFields, 0xFFFF, 0xFFFF, 0xFFFF, 0x1234, 0x12, 0x12, 0x12},
    PixelCase{"ByteWide", 16, kBiBitFields, 0xFF00, 0x0FF0, 0x00FF, 0x1234, 0x34, 0x23, 0x12},
    PixelCase{"SplitMaskKeepsTheTopBit", 16, kBiBitFields, 0x8001, 0, 0, 0x8001, 0, 0, 0x80},
    PixelCase{"SplitMaskWithinAByte", 16, kBiBitFields, 0, 0x0081, 0, 0xFFFF, 0, 0x81, 0},
    PixelCase{"ZeroMasks", 16, kBiBitFields, 0, 0, 0, 0xFFFF, 0, 0, 0},
    PixelCase{"Bit16AloneGivesZero", 16, kBiBitFields, 0x10000, 0x07E0, 0x001F, 0xFFFF, 0xF8, 0xFC, 0},
    PixelCase{"Bits0To16GiveZero", 16, kBiBitFields, 0xF800, 0x1FFFF, 0x001F, 0xFFFF, 0xF8, 0, 0xF8},
    PixelCase{"UpperHalfGivesZero", 16, kBiBitFields, 0xF800, 0x07E0, 0xFFFF0000, 0xFFFF, 0, 0xFC, 0xF8},
    PixelCase{"Bit31GivesZero", 16, kBiBitFields, 0x80000000, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0, 0, 0}));

// 32-bit BI_RGB: bytes blue, green, red as stored; the fourth never matters.
INSTANTIATE_TEST_SUITE_P(Rgb32, DirectPixel, ::testing::Values(
    PixelCase{"FourthByteSet", 32, kBiRgb, 0, 0, 0, 0xFF112233, 0x33, 0x22, 0x11},
    PixelCase{"FourthByteClear", 32, kBiRgb, 0, 0, 0, 0x00112233, 0x33, 0x22, 0x11},
    PixelCase{"White", 32, kBiRgb, 0, 0, 0, 0xFFFFFFFF, 0xFF, 0xFF, 0xFF},
    PixelCase{"FourthByteAlone", 32, kBiRgb, 0, 0, 0, 0xFF000000, 0, 0, 0}));

// The 16-bit mask rule carries over, but masks in the upper half now count. A field wider than
// eight bits loses its low bits and a narrower one is filled with zeros below: in TenBitFields
// green 0x2A5 >> 2 gives 0xA9 and red 0x155 >> 2 gives 0x55, while LowNibble turns 0xA into 0xA0.
INSTANTIATE_TEST_SUITE_P(Bitfields32, DirectPixel, ::testing::Values(
    PixelCase{"ByteMasksEqualRgb", 32, kBiBitFields, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xA1B2C3D4,
              0xD4, 0xC3, 0xB2},
    PixelCase{"TenBitTopBitOnly", 32, kBiBitFields, 0x3FF00000, 0x000FFC00, 0x000003FF, 0x20000000,
              0, 0, 0x80},
    PixelCase{"TenBitAllSet", 32, kBiBitFields, 0x3FF00000, 0x000FFC00, 0x000003FF, 0x3FF00000,
              0, 0, 0xFF},
    PixelCase{"TenBitLowBitOnly", 32, kBiBitFields, 0x3FF00000, 0x000FFC00, 0x000003FF, 0x00100000,
              0, 0, 0},
    PixelCase{"TenBitFields", 32, kBiBitFields, 0x3FF00000, 0x000FFC00, 0x000003FF,
              (0x155u << 20) | (0x2A5u << 10) | 0x3FFu, 0xFF, 0xA9, 0x55},
    PixelCase{"TopByte", 32, kBiBitFields, 0xFF000000, 0, 0, 0xA1B2C3D4, 0, 0, 0xA1},
    PixelCase{"LowNibble", 32, kBiBitFields, 0, 0, 0x0000000F, 0x0000000A, 0xA0, 0, 0},
    PixelCase{"Bit0", 32, kBiBitFields, 0, 0x00000001, 0, 0x00000001, 0, 0x80, 0},
    PixelCase{"Bit31", 32, kBiBitFields, 0, 0x80000000, 0, 0x80000000, 0, 0x80, 0},
    PixelCase{"All32BitsGiveTheTopByte", 32, kBiBitFields, 0, 0, 0xFFFFFFFF, 0xA1B2C3D4, 0xA1, 0, 0},
    PixelCase{"SixteenBitField", 32, kBiBitFields, 0, 0x00FFFF00, 0, 0x00ABCD00, 0, 0xAB, 0},
    PixelCase{"Overlapping", 32, kBiBitFields, 0xFFFFFFFF, 0x0000FFFF, 0x0000FFFF, 0x12345678,
              0x56, 0x56, 0x12},
    PixelCase{"ZeroMasks", 32, kBiBitFields, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0}));

// Every 16-bit value, in pictures of 64 x 64 (4096 values each), decoded
// under a fixed layout and under the masks that describe it.
Bytes AllWordsFrom(std::uint32_t first, std::uint32_t compression, const Bytes& masks) {
  Bmp bmp;
  bmp.width = 64;
  bmp.height = 64;
  bmp.bitCount = 16;
  bmp.compression = compression;
  bmp.masks = masks;
  // A row is 64 x 2 = 128 bytes, so it needs no padding and the words follow one another without a
  // gap.
  bmp.pixels = fixture::PlainRows(64, 64, 16, [first](int x, int row) {
    return first + static_cast<std::uint32_t>(row * 64 + x);
  });
  const Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  // The ASSERT macros return without a value and cannot be used in a function that returns Bytes.
  // After a failure here the caller's comparison still runs.
  EXPECT_EQ(p.result, kResultSuccess);
  return p.pixels;
}

// Works out the colours by shifts alone, without the decoder. The height is positive, so stored
// and output rows share one order and pixel (x, row) has the same number as in AllWordsFrom.
Bytes ExpectedWordsFrom(std::uint32_t first, bool r565) {
  return fixture::PlainRows(64, 64, 24, [=](int x, int row) {
    const std::uint32_t w = first + static_cast<std::uint32_t>(row * 64 + x);
    // Five bits times 8 puts the field's top bit on bit 7 and leaves the low three bits 0, so the
    // maximum is 0xF8, not 0xFF.
    const std::uint32_t blue = (w & 0x1F) * 8;
    const std::uint32_t green = r565 ? ((w >> 5) & 0x3F) * 4 : ((w >> 5) & 0x1F) * 8;
    // The final mask matters for 555, where bit 15 is still there after the shift by 10: 0xFFFF
    // gives 0x3F, cut to 0x1F. For 565 the shift by 11 already leaves five bits.
    const std::uint32_t red = (r565 ? (w >> 11) : (w >> 10)) & 0x1F;
    // Blue goes in the lowest byte, which is stored first. Under 555 the word 0x1234 has blue
    // 0x14, green 0x11 and red 0x04, giving 0x2088A0, the bytes A0 88 20 of the Mixed case above.
    return (red * 8) << 16 | green << 8 | blue;
  });
}

TEST(DirectPixels, Every16BitValueDecodesAlikeUnderTheFixedLayoutsAndTheirMasks) {
  // Bit 15 is in none of these masks, just as the fixed layout ignores it, so the two must also
  // agree on words from 0x8000 up.
  const Bytes masks555 = fixture::Masks(0x7C00, 0x03E0, 0x001F);
  const Bytes masks565 = fixture::Masks(0xF800, 0x07E0, 0x001F);
  // The step must equal the 64 x 64 words of a picture, or values would be skipped or repeated: 16
  // rounds, the last from 0xF000 to 0xFFFF. The counter needs more than 16 bits to reach the
  // limit.
  for (std::uint32_t first = 0; first < 0x10000; first += 4096) {
    SCOPED_TRACE("first value " + std::to_string(first));
    const Bytes want555 = ExpectedWordsFrom(first, false);
    const Bytes want565 = ExpectedWordsFrom(first, true);
    // Both ways of describing a layout are compared with the same computed rows, not with each
    // other, so an error common to both decoders still shows.
    EXPECT_EQ(AllWordsFrom(first, kBiRgb, {}), want555);
    EXPECT_EQ(AllWordsFrom(first, kBiBitFields, masks555), want555);
    EXPECT_EQ(AllWordsFrom(first, kBiR565, {}), want565);
    EXPECT_EQ(AllWordsFrom(first, kBiBitFields, masks565), want565);
  }
}

}  // namespace
