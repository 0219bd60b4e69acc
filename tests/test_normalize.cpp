// The normaliser frame: which DIBs are accepted, the CanonicalDib it makes,
// the palette it copies, and the end of the source data for 24-bit rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ebm/bmp_format.h"
#include "ebm/normalize.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bmp;
using fixture::Bytes;

using fixture::ExactBlock;

struct GlobalBlockDeleter {
  void operator()(void* block) const { GlobalFree(block); }
};
using Canonical = std::unique_ptr<void, GlobalBlockDeleter>;

Canonical Normalize(const Bytes& dib, std::uint32_t available, DibOutcome* reason = nullptr,
                    DecodeState* record = nullptr) {
  // The DIB in a block of exactly its length: the sanitizer catches any
  // read past the available count.
  const ExactBlock block(dib);
  return Canonical(NormalizeDib(block.data(), available, reason, record));
}
Canonical Normalize(const Bytes& dib, DibOutcome* reason = nullptr, DecodeState* record = nullptr) {
  return Normalize(dib, static_cast<std::uint32_t>(dib.size()), reason, record);
}

const std::uint8_t* HeaderOf(const Canonical& c) { return static_cast<const std::uint8_t*>(c.get()); }

Bmp Rgb24(int width, int height) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.pixels = fixture::PlainRows(width, height < 0 ? -height : height, 24,
                                  [](int x, int r) { return static_cast<std::uint32_t>(0x010203 * (x + 1) + r); });
  return bmp;
}

Bmp Indexed(int bits, int width, int height, std::uint32_t clrUsed, std::size_t entries) {
  Bmp bmp;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.width = width;
  bmp.height = height;
  bmp.clrUsed = clrUsed;
  std::vector<std::uint32_t> colours;
  for (std::size_t i = 0; i < entries; ++i) {
    colours.push_back(static_cast<std::uint32_t>(0x102030 + i));
  }
  bmp.palette = fixture::Palette(colours);
  bmp.pixels = fixture::PlainRows(width, height < 0 ? -height : height, bits, [](int, int) { return 0; });
  return bmp;
}

struct Refusal {
  const char* name;
  DibOutcome reason;
  Bmp bmp;
};

Refusal With(const char* name, DibOutcome reason, Bmp bmp) {
  return Refusal{name, reason, std::move(bmp)};
}

std::vector<Refusal> Refusals() {
  std::vector<Refusal> r;
  auto base = [] { return Rgb24(2, 2); };
  Bmp b;
  b = base(); b.sizeImage = 0xFFFFFFFFu; r.push_back(With("size_image_past_4_GiB", DibOutcome::kPixelsBeyondData, b));
  b = Indexed(8, 2, 2, 0, 256); b.clrUsed = 0x40000000u; r.push_back(With("palette_past_4_GiB", DibOutcome::kPaletteOrMasksBeyondData, b));
  b = Indexed(8, 2, 2, 0, 256); b.clrUsed = 0xFFFFFFFFu; r.push_back(With("palette_of_all_ones", DibOutcome::kPaletteOrMasksBeyondData, b));
  b = base(); b.sizeImage = 100; r.push_back(With("size_image_beyond_the_data", DibOutcome::kPixelsBeyondData, b));
  b = base(); b.height = 0; b.pixels.clear(); r.push_back(With("extent_of_the_header_alone", DibOutcome::kHeight, b));
  b = base(); b.infoSize = 108; r.push_back(With("header_size_108", DibOutcome::kHeaderSize, b));
  b = base(); b.infoSize = 124; r.push_back(With("header_size_124", DibOutcome::kHeaderSize, b));
  b = base(); b.infoSize = 12; r.push_back(With("header_size_12", DibOutcome::kHeaderSize, b));
  b = base(); b.planes = 0; r.push_back(With("planes_0", DibOutcome::kPlanes, b));
  b = base(); b.planes = 2; r.push_back(With("planes_2", DibOutcome::kPlanes, b));
  b = base(); b.width = 0; r.push_back(With("width_0", DibOutcome::kWidth, b));
  b = base(); b.width = -2; r.push_back(With("width_negative", DibOutcome::kWidth, b));
  b = Rgb24(1, 1); b.width = 10000; b.sizeImage = 4; r.push_back(With("width_10000", DibOutcome::kWidth, b));
  b = Rgb24(1, 1); b.height = 10000; b.sizeImage = 4; r.push_back(With("height_10000", DibOutcome::kHeight, b));
  b = Rgb24(1, 1); b.height = -10000; b.sizeImage = 4; r.push_back(With("height_minus_10000", DibOutcome::kHeight, b));
  b = Rgb24(1, 1); b.height = INT32_MIN; b.sizeImage = 4; r.push_back(With("height_most_negative", DibOutcome::kHeight, b));
  const std::pair<const char*, std::uint16_t> badBits[] = {
      {"bits_0", 0}, {"bits_3", 3}, {"bits_5", 5}, {"bits_15", 15}, {"bits_64", 64}};
  for (const auto& [name, bits] : badBits) {
    b = base(); b.bitCount = bits; b.sizeImage = 16; r.push_back(With(name, DibOutcome::kBitCount, b));
  }
  // A run-length source without biSizeImage is measured by its unpacked rows.
  b = Indexed(8, 100, 100, 2, 2); b.compression = 1; b.pixels = Bytes{0, 1}; r.push_back(With("rle8_measured_unpacked", DibOutcome::kPixelsBeyondData, b));
  return r;
}

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, ByTheNormaliserForItsReasonAndAsBrokenDataByGetPicture) {
  const Bytes dib = fixture::Dib(GetParam().bmp);
  DibOutcome reason = DibOutcome::kPicture;
  EXPECT_EQ(Normalize(dib, &reason), nullptr);
  EXPECT_EQ(static_cast<int>(reason), static_cast<int>(GetParam().reason));
  EXPECT_EQ(fixture::DecodeMemory(fixture::Emblem(GetParam().bmp)).result, kResultBrokenData);
}

INSTANTIATE_TEST_SUITE_P(Headers, Refused, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeDib, AvailableCountBelowTheHeaderIsRefused) {
  const Bytes dib = fixture::Dib(Rgb24(1, 1));
  DibOutcome reason = DibOutcome::kPicture;
  EXPECT_EQ(Normalize(Bytes(dib.begin(), dib.begin() + 39), 39, &reason), nullptr);
  EXPECT_EQ(static_cast<int>(reason), static_cast<int>(DibOutcome::kHeaderCut));
  EXPECT_EQ(Normalize(dib, 0u), nullptr);
}

TEST(NormalizeDib, ExtentMayEqualTheAvailableCountButNotExceedIt) {
  // 1 x 1 at 24 bits: 40 header bytes and one row of 4.
  const Bytes dib = fixture::Dib(Rgb24(1, 1));
  ASSERT_EQ(dib.size(), 44u);
  EXPECT_NE(Normalize(dib, 44), nullptr);
  EXPECT_EQ(Normalize(Bytes(dib.begin(), dib.begin() + 43), 43), nullptr);
}

TEST(NormalizeDib, LargestDimensionsAreAccepted) {
  EXPECT_NE(Normalize(fixture::Dib(Rgb24(9999, 1))), nullptr);
  EXPECT_NE(Normalize(fixture::Dib(Indexed(8, 1, 9999, 2, 2))), nullptr);
  EXPECT_NE(Normalize(fixture::Dib(Indexed(8, 1, -9999, 2, 2))), nullptr);
  EXPECT_NE(Normalize(fixture::Dib(Rgb24(1, 1))), nullptr);
}

TEST(NormalizeDib, FillsTheDecodeStateAndTheCanonicalHeader) {
  DibOutcome reason = DibOutcome::kOutOfMemory;
  DecodeState record{};
  const Canonical c = Normalize(fixture::Dib(Rgb24(5, -3)), &reason, &record);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<int>(reason), static_cast<int>(DibOutcome::kPicture));
  EXPECT_EQ(record.width, 5);
  EXPECT_EQ(record.height, 3);
  EXPECT_EQ(record.topDown, 1);
  EXPECT_EQ(record.bitCount, 24);
  EXPECT_EQ(record.dstStride, 16);
  EXPECT_EQ(record.dstHeader, c.get());
  const std::uint8_t* h = HeaderOf(c);
  EXPECT_EQ(fixture::U32At(h, kOffSize), 40u);
  EXPECT_EQ(fixture::I32At(h, kOffWidth), 5);
  EXPECT_EQ(fixture::I32At(h, kOffHeight), 3);
  EXPECT_EQ(fixture::U16At(h, kOffPlanes), 1);
  EXPECT_EQ(fixture::U16At(h, kOffBitCount), 24);
  EXPECT_EQ(fixture::U32At(h, kOffCompression), BI_RGB);
  EXPECT_EQ(fixture::U32At(h, kOffSizeImage), 48u);
  EXPECT_EQ(fixture::U32At(h, kOffClrUsed), 0u);
  for (std::uint32_t off : {24u, 28u, 36u}) {
    EXPECT_EQ(fixture::U32At(h, off), 0u) << off;
  }
}

struct PaletteCase {
  const char* name;
  int bits;
  std::uint32_t clrUsed;
  std::size_t sourceEntries;
  std::uint32_t canonicalClrUsed;
  std::size_t canonicalEntries;
};

class Palettes : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(Palettes, HoldTheSmallerOfTheSourceCountAndTheDepthsEntries) {
  const PaletteCase& p = GetParam();
  const Bmp bmp = Indexed(p.bits, 3, 2, p.clrUsed, p.sourceEntries);
  const Bytes dib = fixture::Dib(bmp);
  const Canonical c = Normalize(dib);
  ASSERT_NE(c, nullptr);
  const std::uint8_t* h = HeaderOf(c);
  EXPECT_EQ(fixture::U16At(h, kOffBitCount), 8);
  EXPECT_EQ(fixture::U32At(h, kOffClrUsed), p.canonicalClrUsed);
  EXPECT_EQ(PaletteCount(h), p.canonicalEntries);
  EXPECT_EQ(fixture::U32At(h, kOffSizeImage), 8u);  // two rows of 4 index bytes
  for (std::size_t i = 0; i < p.canonicalEntries; ++i) {
    EXPECT_EQ(std::memcmp(h + 40 + 4 * i, bmp.palette.data() + 4 * i, 4), 0) << i;
  }
  // The source pixel array lies behind every source entry.
  ExactBlock source(dib);
  EXPECT_EQ(PixelDataOf(source.data()) - source.data(),
            static_cast<std::ptrdiff_t>(40 + 4 * p.sourceEntries));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Palettes,
    ::testing::Values(PaletteCase{"bits1_default", 1, 0, 2, 2, 2},
                      PaletteCase{"bits1_one_entry", 1, 1, 1, 1, 1},
                      PaletteCase{"bits2_default", 2, 0, 4, 4, 4},
                      PaletteCase{"bits4_five_entries", 4, 5, 5, 5, 5},
                      PaletteCase{"bits8_default", 8, 0, 256, 0, 256},
                      PaletteCase{"bits8_256", 8, 256, 256, 0, 256},
                      PaletteCase{"bits8_16", 8, 16, 16, 16, 16},
                      PaletteCase{"bits8_300", 8, 300, 300, 0, 256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeDib, ReservedBytesOfThePaletteBecomeZero) {
  Bmp bmp = Indexed(8, 2, 2, 3, 3);
  bmp.palette = fixture::Palette({0x112233, 0x445566, 0x778899}, 0xEE);
  const Canonical c = Normalize(fixture::Dib(bmp));
  ASSERT_NE(c, nullptr);
  const std::uint8_t* h = HeaderOf(c);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h[40 + 4 * i + 3], 0) << i;
    EXPECT_EQ(h[40 + 4 * i], bmp.palette[static_cast<std::size_t>(4 * i)]);
  }
}

TEST(NormalizeDib, DirectColourSourcesHaveNoPaletteWhateverClrUsedSays) {
  Bmp bmp = Rgb24(3, 2);
  bmp.clrUsed = 16;
  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  EXPECT_EQ(p.At(0, 0), 0x010203u);
  EXPECT_EQ(p.At(2, 1), 0x030609u + 1);
}

TEST(NormalizeDib, UnhandledCompressionAt24BitsGivesABlackPictureOfFullSize) {
  for (std::uint32_t compression : {BI_BITFIELDS, BI_RLE8, BI_R565}) {
    Bmp bmp = Rgb24(3, 2);
    bmp.compression = compression;
    if (compression == BI_BITFIELDS) {
      bmp.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
      ExactBlock source(fixture::Dib(bmp));
      EXPECT_EQ(PixelDataOf(source.data()) - source.data(), 52);
    }
    const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
    ASSERT_EQ(p.result, kResultSuccess) << compression;
    EXPECT_EQ(p.pixels, Bytes(24, 0)) << compression;
  }
}

TEST(NormalizeDib, TwentyFourBitRowsStopAtTheEndOfTheData) {
  // biSizeImage declares 20 bytes where the rows need 48: the first row is
  // whole, the second has two whole pixels, everything else stays black.
  Bmp bmp = Rgb24(4, 4);
  bmp.sizeImage = 20;
  bmp.pixels.resize(20);
  const Bytes dib = fixture::Dib(bmp);
  const Canonical c = Normalize(dib);
  ASSERT_NE(c, nullptr);
  const std::uint8_t* rows = HeaderOf(c) + 40;
  EXPECT_EQ(std::memcmp(rows, bmp.pixels.data(), 12), 0);
  EXPECT_EQ(std::memcmp(rows + 12, bmp.pixels.data() + 12, 6), 0);
  EXPECT_EQ(Bytes(rows + 18, rows + 48), Bytes(30, 0));

  // The same through GetPicture, with the bytes behind the BMP left out.
  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  EXPECT_EQ(Bytes(p.pixels.begin(), p.pixels.begin() + 18), Bytes(rows, rows + 18));
}

struct CanonicalCase {
  std::int32_t colours;
  std::int32_t bits;
  std::uint32_t entries;
  std::uint32_t clrUsed;
};

TEST(CreateCanonicalDib, ClampsTheColourCountToTheDepth) {
  const CanonicalCase cases[] = {
      {0, 8, 256, 0},   {16, 8, 16, 16}, {255, 8, 255, 255}, {256, 8, 256, 0},
      {-1, 8, 256, 0},  {0, 1, 2, 2},    {1, 1, 1, 1},       {7, 1, 2, 2},
      {0, 4, 16, 16},   {5, 4, 5, 5},    {0, 24, 0, 0},      {16, 24, 0, 0},
  };
  for (const CanonicalCase& c : cases) {
    HGLOBAL block = CreateCanonicalDib(c.colours, 3, 2, c.bits);
    ASSERT_NE(block, nullptr);
    const auto* h = static_cast<const std::uint8_t*>(block);
    EXPECT_EQ(fixture::U32At(h, kOffClrUsed), c.clrUsed) << c.colours << "/" << c.bits;
    EXPECT_EQ(PaletteCount(h), c.bits > 8 ? 0u : c.entries) << c.colours << "/" << c.bits;
    const std::uint32_t stride = c.bits > 8 ? 12 : 4;
    EXPECT_EQ(fixture::U32At(h, kOffSizeImage), 2 * stride);
    GlobalFree(block);
  }
}

TEST(HeaderSpan, CountsHeaderPaletteAndMasks) {
  EXPECT_EQ(HeaderSpan(nullptr), 0u);
  EXPECT_EQ(PixelDataOf(static_cast<const std::uint8_t*>(nullptr)), nullptr);
  Bmp bmp = Indexed(4, 1, 1, 3, 3);
  ExactBlock a(fixture::Dib(bmp));
  EXPECT_EQ(HeaderSpan(a.data()), 52u);
  bmp.infoSize = 39;
  ExactBlock b(fixture::Dib(bmp));
  EXPECT_EQ(HeaderSpan(b.data()), 0u);
  Bmp fields = Rgb24(1, 1);
  fields.bitCount = 16;
  fields.compression = BI_BITFIELDS;
  fields.masks = fixture::Masks(0xF800, 0x7E0, 0x1F);
  ExactBlock c(fixture::Dib(fields));
  EXPECT_EQ(HeaderSpan(c.data()), 52u);
}

}  // namespace
