// 16- and 32-bit rows: strides, row order, compressions that decode
// nothing, the end of the source data, and the small BMP Suite pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "ebm/ebm.h"
#include "ebm/internal/decoders.h"
#include "ebm/internal/header.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

using namespace ebm;

namespace {

using fixture::Bmp;
using fixture::Bytes;
using fixture::Picture;

std::size_t SourceStride(int width, int bitCount) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount / 8) + 3) & ~std::size_t{3};
}

// A 15-bit colour that differs in every pixel, row and channel.
std::uint32_t Word(int x, int row) {
  return static_cast<std::uint32_t>(((x * 7 + row * 3 + 1) & 0x1F) << 10 |
                                    ((x * 5 + row * 11 + 2) & 0x1F) << 5 |
                                    ((x * 13 + row * 17 + 3) & 0x1F));
}

std::uint32_t Colour555(std::uint32_t w) {
  return ((w >> 10) & 0x1F) * 8 << 16 | ((w >> 5) & 0x1F) * 8 << 8 | (w & 0x1F) * 8;
}

std::uint32_t Colour565(std::uint32_t w) {
  return ((w >> 11) & 0x1F) * 8 << 16 | ((w >> 5) & 0x3F) * 4 << 8 | (w & 0x1F) * 8;
}

// 32-bit rows carry Colour555 of the same word, with a non-zero fourth byte.
std::uint32_t Word32(int x, int row) { return 0xE0000000u | Colour555(Word(x, row)); }

// Stored rows in which every byte the pixels do not use is 0xEE.
Bytes Rows(int width, int rows, int bitCount) {
  const std::size_t stride = SourceStride(width, bitCount);
  Bytes out(stride * static_cast<std::size_t>(rows), 0xEE);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = stride * static_cast<std::size_t>(r) + static_cast<std::size_t>(x * bitCount / 8);
      const std::uint32_t v = bitCount == 16 ? Word(x, r) : Word32(x, r);
      for (int i = 0; i < bitCount / 8; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
      }
    }
  }
  return out;
}

Bmp Direct(int width, int height, int bitCount, std::uint32_t compression) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = static_cast<std::uint16_t>(bitCount);
  bmp.compression = compression;
  if (compression == kBiBitFields) {
    bmp.masks = bitCount == 16 ? fixture::Masks(0x7C00, 0x03E0, 0x001F)
                               : fixture::Masks(0x00FF0000, 0x0000FF00, 0x000000FF);
  }
  bmp.pixels = Rows(width, height < 0 ? -height : height, bitCount);
  return bmp;
}

// The 24-bit rows (bottom row first) that Direct() should give, with only
// the first `written` pixels in stored order decoded and the rest black.
Bytes Expected(int width, int height, std::size_t written = SIZE_MAX, bool r565 = false) {
  const int rows = height < 0 ? -height : height;
  return fixture::PlainRows(width, rows, 24, [&](int x, int y) {
    const int stored = height < 0 ? rows - 1 - y : y;
    const auto order = static_cast<std::size_t>(stored) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x);
    if (order >= written) {
      return 0u;
    }
    return r565 ? Colour565(Word(x, stored)) : Colour555(Word(x, stored));
  });
}

using Shape = std::tuple<int, int, int, std::uint32_t>;  // width, height, bits, compression

std::string ShapeName(const ::testing::TestParamInfo<Shape>& info) {
  const int height = std::get<1>(info.param);
  return "W" + std::to_string(std::get<0>(info.param)) + (height < 0 ? "TopDown" : "BottomUp") +
         std::to_string(std::get<2>(info.param)) + (std::get<3>(info.param) == kBiRgb ? "Rgb" : "Bitfields");
}

class DirectRows : public ::testing::TestWithParam<Shape> {};

TEST_P(DirectRows, EveryRowComesFromItsOwnPlace) {
  const auto [width, height, bits, compression] = GetParam();
  const Picture p = fixture::DecodeMemory(fixture::Emblem(Direct(width, height, bits, compression)));
  ASSERT_EQ(p.result, kResultSuccess);
  EXPECT_EQ(p.Width(), width);
  EXPECT_EQ(p.Height(), height < 0 ? -height : height);
  EXPECT_EQ(p.pixels, Expected(width, height));
}

// Widths 1 to 4 give 16-bit rows of 4, 4, 8 and 8 bytes (2 of them skipped
// at odd widths) and 32-bit rows of 4 to 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    WidthsOrdersAndModes, DirectRows,
    ::testing::Combine(::testing::Values(1, 2, 3, 4), ::testing::Values(3, -3),
                       ::testing::Values(16, 32), ::testing::Values(kBiRgb, kBiBitFields)),
    ShapeName);

TEST(DirectRows, LargerPicturesDecodeWhole) {
  for (const int bits : {16, 32}) {
    for (const int height : {22, -22}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, height " + std::to_string(height));
      const Picture p = fixture::DecodeMemory(fixture::Emblem(Direct(27, height, bits, kBiRgb)));
      ASSERT_EQ(p.result, kResultSuccess);
      EXPECT_EQ(p.pixels, Expected(27, height));
    }
  }
}

// Compressions that these depths do not handle leave the picture black at
// its full size, and no error.
class DirectBlack : public ::testing::TestWithParam<std::tuple<int, std::uint32_t>> {};

TEST_P(DirectBlack, PictureStaysBlackAtFullSize) {
  const auto [bits, compression] = GetParam();
  Bmp bmp = Direct(5, 3, bits, kBiRgb);
  bmp.compression = compression;
  bmp.pixels.assign(bmp.pixels.size(), 0xFF);
  const Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(p.Height(), 3);
  EXPECT_EQ(p.pixels, Bytes(16 * 3, 0));
}

INSTANTIATE_TEST_SUITE_P(
    UnlistedCompressions, DirectBlack,
    ::testing::Values(std::tuple{16, 1u}, std::tuple{16, 2u}, std::tuple{16, 4u},
                      std::tuple{16, 6u}, std::tuple{16, 0x35363553u}, std::tuple{32, 1u},
                      std::tuple{32, 2u}, std::tuple{32, kBiR565}, std::tuple{32, 6u}));

// The rows the core decodes from `available` bytes at `dib`, bottom row
// first at RowStride; none when it refuses them.
Bytes NormalizedRows(const std::uint8_t* dib, std::size_t available) {
  DibHeader header{};
  if (ReadDibHeader(dib, static_cast<std::uint32_t>(available), &header).kind != RefusalKind::kNone) {
    return {};
  }
  fixture::Rows24 rows = fixture::MakeRows(header.width, header.height, RowOrder::kBottomUp);
  if (!fixture::DecodeInto(header, rows)) {
    return {};
  }
  return rows.bytes;
}

// The same on a copy of exactly `available` bytes, so that a read at or
// past the limit is an error under the sanitizer.
Bytes NormalizeExactly(const Bytes& dib, std::size_t available) {
  const fixture::ExactBlock copy(dib, available);
  return NormalizedRows(copy.data(), available);
}

// The same with the rest of the rows still in memory behind the limit: bytes
// that are there but past it must not be used.
Bytes NormalizeWithBytesBehind(const Bytes& dib, std::size_t available) {
  return NormalizedRows(dib.data(), available);
}

struct Limit {
  int width;
  int height;
  int bits;
  std::uint32_t compression;
};

void PrintTo(const Limit& l, std::ostream* os) {
  *os << l.width << "x" << l.height << " at " << l.bits << " bits, compression " << l.compression;
}

class DirectSourceLimit : public ::testing::TestWithParam<Limit> {};

// biSizeImage declares fewer bytes than the rows: decoding ends at the first
// pixel that is not wholly before the end of the data, the pixels before it
// stay, and the picture is still returned.
TEST_P(DirectSourceLimit, DecodingEndsAtTheFirstPixelPastTheData) {
  const Limit& l = GetParam();
  const std::size_t stride = SourceStride(l.width, l.bits);
  const std::size_t rowsBytes = stride * static_cast<std::size_t>(l.height < 0 ? -l.height : l.height);
  const auto pixelBytes = static_cast<std::size_t>(l.bits / 8);
  for (std::size_t n = 1; n < rowsBytes; ++n) {
    SCOPED_TRACE("pixel bytes " + std::to_string(n));
    Bmp bmp = Direct(l.width, l.height, l.bits, l.compression);
    bmp.sizeImage = static_cast<std::uint32_t>(n);
    const Bytes full = fixture::Dib(bmp);
    const std::size_t available = full.size() - rowsBytes + n;

    // Pixels in stored order whose bytes all lie within the first n.
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(l.width) * rowsBytes / stride) {
      const std::size_t row = written / static_cast<std::size_t>(l.width);
      const std::size_t x = written % static_cast<std::size_t>(l.width);
      if (row * stride + (x + 1) * pixelBytes > n) {
        break;
      }
      ++written;
    }
    const Bytes want = Expected(l.width, l.height, written, l.compression == kBiR565);

    EXPECT_EQ(NormalizeExactly(full, available), want);
    EXPECT_EQ(NormalizeWithBytesBehind(full, available), want);

    bmp.pixels.resize(n);
    const Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
    ASSERT_EQ(p.result, kResultSuccess);
    EXPECT_EQ(p.pixels, want);
  }
}

INSTANTIATE_TEST_SUITE_P(ShortData, DirectSourceLimit,
                         ::testing::Values(Limit{3, 3, 16, kBiRgb}, Limit{3, -3, 16, kBiBitFields},
                                           Limit{2, 2, 16, kBiR565}, Limit{2, 3, 32, kBiRgb},
                                           Limit{3, -2, 32, kBiBitFields}));

// The record names the layout, and through it the decoder, of each bit
// count and compression, and none for a compression that decodes nothing;
// the rows are then left blank without a read. With the DIB in a block of
// exactly its length, every row, padding included, is read within it.
TEST(DirectRows, TheRecordChoosesTheDecoderAndTheRowsStayWithinTheData) {
  const struct {
    int bits;
    std::uint32_t compression;
    Layout layout;
    RowDecoder decoder;
  } layouts[] = {{16, kBiRgb, Layout::kRows16, DecodeRows16},
                 {16, kBiR565, Layout::kRows565, DecodeRows565},
                 {16, kBiBitFields, Layout::kBitFields16, DecodeBitFields16},
                 {32, kBiRgb, Layout::kRows32, DecodeRows32},
                 {32, kBiBitFields, Layout::kBitFields32, DecodeBitFields32},
                 {32, kBiR565, Layout::kBlank, nullptr},
                 {16, kBiRle8, Layout::kBlank, nullptr}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(std::to_string(l.bits) + " bits, compression " + std::to_string(l.compression));
    Bmp bmp = Direct(3, 2, l.bits, l.compression);
    const Bytes dib = fixture::Dib(bmp);
    const fixture::CoreDecode d = fixture::DecodeDib(dib);
    ASSERT_EQ(d.refusal.kind, RefusalKind::kNone);
    EXPECT_EQ(d.dib.layout, l.layout);
    EXPECT_EQ(LayoutFor(static_cast<std::uint32_t>(l.bits), l.compression), l.layout);
    EXPECT_EQ(DecoderFor(d.dib.layout), l.decoder);
    EXPECT_EQ(d.dib.pixelOffset, l.compression == kBiBitFields ? 52u : 40u);
    EXPECT_EQ(d.dib.extent, dib.size());  // the rows end where the data end
    ASSERT_TRUE(d.decoded);
    if (l.decoder == nullptr) {
      EXPECT_EQ(d.rows.bytes, Bytes(24, 0));
    } else {
      EXPECT_EQ(d.rows.bytes, Expected(3, 2, SIZE_MAX, l.compression == kBiR565));
    }
  }
}

// The small BMP Suite pictures at 16 and 32 bits with a 40-byte header.
// Each is checked against a reference that takes each channel bit by bit:
// the mask's set bits from the highest down fill bits 7, 6, ... of the byte.
std::uint32_t ChannelByBits(std::uint32_t pixel, std::uint32_t mask, int pixelBits) {
  if (pixelBits == 16 && mask > 0xFFFF) {
    return 0;
  }
  std::uint32_t out = 0;
  int top = 31;
  while (top >= 0 && ((mask >> top) & 1u) == 0) {
    --top;
  }
  for (int bit = 7; bit >= 0 && top >= 0; --bit, --top) {
    if (((mask & pixel) >> top) & 1u) {
      out |= 1u << bit;
    }
  }
  return out;
}

Bytes ReferenceDecode(const Bytes& bmpFile) {
  const Bytes h(bmpFile.begin() + 14, bmpFile.end());
  const auto width = static_cast<int>(fixture::U32At(h, 4));
  const auto height = static_cast<std::int32_t>(fixture::U32At(h, 8));
  const int bits = fixture::U16At(h, 14);
  const std::uint32_t compression = fixture::U32At(h, 16);
  const int rows = height < 0 ? -height : height;
  std::uint32_t red = 0x7C00, green = 0x03E0, blue = 0x001F;
  if (bits == 32) {
    red = 0xFF0000, green = 0xFF00, blue = 0xFF;
  }
  std::size_t start = 40;
  if (compression == kBiBitFields) {
    red = fixture::U32At(h, 40), green = fixture::U32At(h, 44), blue = fixture::U32At(h, 48);
    start = 52;
  }
  const bool black = compression != kBiRgb && compression != kBiBitFields;
  const std::size_t stride = SourceStride(width, bits);
  return fixture::PlainRows(width, rows, 24, [&](int x, int y) -> std::uint32_t {
    if (black) {
      return 0;
    }
    const int stored = height < 0 ? rows - 1 - y : y;
    const std::size_t at = start + static_cast<std::size_t>(stored) * stride +
                           static_cast<std::size_t>(x * bits / 8);
    const std::uint32_t p = bits == 16 ? fixture::U16At(h, at) : fixture::U32At(h, at);
    return ChannelByBits(p, red, bits) << 16 | ChannelByBits(p, green, bits) << 8 |
           ChannelByBits(p, blue, bits);
  });
}

const std::string kSmall = std::string(DADAZAVA_TEST_DATA_DIR) + "/bmpsuite-small/";

TEST(DirectCorpus, SmallSuitePicturesMatchTheBitByBitReference) {
  // rgb16-565pal has a palette that these depths do not skip: its pixels are
  // taken from offset 52 like every other bit-field picture. rgba32abf has
  // compression 6 and comes out black.
  const char* const names[] = {
      "g/rgb16.ebm",         "g/rgb16bfdef.ebm",   "g/rgb16-565.ebm",  "g/rgb16-565pal.ebm",
      "g/rgb32.ebm",         "g/rgb32bf.ebm",      "g/rgb32bfdef.ebm", "q/rgb16-231.ebm",
      "q/rgb16-3103.ebm",    "q/rgb16faketrns.ebm", "q/rgb32-111110.ebm", "q/rgb32-7187.ebm",
      "q/rgb32fakealpha.ebm", "q/rgba32abf.ebm",   "b/rgb16-880.ebm"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Bytes emblem = fixture::ReadFileBytes(kSmall + name);
    ASSERT_FALSE(emblem.empty());
    const Bytes bmp = fixture::Inflate(emblem, kEmblemWindow);
    ASSERT_GT(bmp.size(), 54u);
    ASSERT_EQ(fixture::U32At(bmp, 14), 40u);
    const Picture p = fixture::DecodeFile(kSmall + name);
    ASSERT_EQ(p.result, kResultSuccess);
    EXPECT_EQ(p.pixels, ReferenceDecode(bmp));
  }
}

TEST(DirectCorpus, ThirtyTwoBitSuitePicturesEqualThe24BitOne) {
  const Picture reference = fixture::DecodeFile(kSmall + "g/rgb24.ebm");
  ASSERT_EQ(reference.result, kResultSuccess);
  for (const char* name : {"g/rgb32.ebm", "g/rgb32bf.ebm", "g/rgb32bfdef.ebm", "q/rgb32fakealpha.ebm"}) {
    SCOPED_TRACE(name);
    const Picture p = fixture::DecodeFile(kSmall + name);
    ASSERT_EQ(p.result, kResultSuccess);
    EXPECT_EQ(p.header, reference.header);
    EXPECT_EQ(p.pixels, reference.pixels);
  }
}

}  // namespace
