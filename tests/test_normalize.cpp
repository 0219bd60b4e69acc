// The frame of a decode: the header record ReadDibHeader fills for an
// accepted DIB (size, order, palette, masks, layout, decoder), the sizes of
// the 24-bit picture, the palette copy, the targets NormalizeDib takes, and
// the end of the source data for 24-bit rows. The refusals are in
// test_refusals.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ebm/bmp_format.h"
#include "ebm/decoders.h"
#include "ebm/expand.h"
#include "ebm/header.h"
#include "ebm/normalize.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bmp;
using fixture::Bytes;
using fixture::CoreDecode;
using fixture::ExactBlock;

// The record of an accepted DIB, read from a block of exactly its length.
DibHeader Accepted(const Bytes& dib) {
  const CoreDecode d = fixture::DecodeDib(dib);
  // These are EXPECTs because gtest's ASSERT macros return without a value and so cannot stand in
  // a function that returns one. After a refusal the caller therefore still gets a record, and the
  // test goes on with it.
  EXPECT_EQ(d.refusal.kind, RefusalKind::kNone) << fixture::WordsOf(d.refusal);
  EXPECT_TRUE(d.decoded);
  return d.dib;
}

TEST(ReadDibHeader, ExtentMayEqualTheAvailableCount) {
  // 1 x 1 at 24 bits: 40 header bytes and one row of 4.
  const Bytes dib = fixture::Dib(fixture::Rgb24Picture(1, 1));
  ASSERT_EQ(dib.size(), 44u);
  EXPECT_EQ(fixture::DecodeDib(dib, 44).refusal.kind, RefusalKind::kNone);
  // One byte short of the extent is already a refusal: the row's padding byte counts as pixel
  // data, although no pixel uses it.
  EXPECT_EQ(fixture::DecodeDib(dib, 43).refusal.kind, RefusalKind::kPixelsBeyondData);
  // Bytes behind the extent are allowed, and are part of what may be read.
  Bytes longer = dib;
  longer.resize(60, 0xEE);
  const CoreDecode d = fixture::DecodeDib(longer);
  ASSERT_EQ(d.refusal.kind, RefusalKind::kNone);
  // The extent comes from the header and the row sizes, 40 + 4, and does not grow with the 60
  // bytes on hand.
  EXPECT_EQ(d.dib.extent, 44u);
}

TEST(ReadDibHeader, LargestDimensionsAreAccepted) {
  // Each large side is paired with a side of 1 to keep the blocks small: 9999 rows of one 8-bit
  // pixel take 4 bytes each, 39996 in all. The height is tried with both signs, as its sign gives
  // the row order.
  for (const Bmp& bmp : {fixture::Rgb24Picture(9999, 1), fixture::PaletteSizing(8, 1, 9999, 2, 2), fixture::PaletteSizing(8, 1, -9999, 2, 2), fixture::Rgb24Picture(1, 1)}) {
    SCOPED_TRACE(std::to_string(bmp.width) + " x " + std::to_string(bmp.height));
    const DibHeader dib = Accepted(fixture::Dib(bmp));
    EXPECT_EQ(dib.width, bmp.width);
    EXPECT_EQ(dib.height, bmp.height < 0 ? -bmp.height : bmp.height);
    EXPECT_EQ(dib.topDown, bmp.height < 0);
  }
}

// The record holds everything a decode needs, so that nothing reads the
// header's bytes again.
struct RecordCase {
  const char* name;
  Bmp bmp;
  std::int32_t width, height;
  bool topDown, indexed;
  // The first is the number of entries stored before the pixels, the second how many of them the
  // depth can name. They are equal in every row of this table; the Palettes cases below are where
  // they differ.
  std::uint32_t paletteCount, paletteUsed;
  std::uint32_t redMask, greenMask, blueMask;
  std::uint32_t pixelOffset;
  // Offset of the first byte behind the pixel data, counted from the header: pixelOffset plus
  // either the unpacked rows or, for the run-length cases, biSizeImage.
  std::uint64_t extent;
  // Null where the DIB is accepted but no decoder reads its pair of depth and compression.
  RowDecoder decode;

  // gtest finds this by argument lookup and prints the case name in a failure, in place of a dump
  // of the struct's bytes.
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

// Several pictures are copies of an earlier one with a few fields changed (fields to fields32 and
// r565, r565 to rgb16, fields32 to rgb32, rle4 to rle8At4). A change to one of the sources reaches
// its copies, so their expected offsets must be checked with it.
std::vector<RecordCase> RecordCases() {
  std::vector<RecordCase> out;
  // Five pixels take 15 bytes, padded to 16; three rows make the 48 behind the 40 header bytes.
  // The height of -3 becomes 3 with topDown set.
  out.push_back({"rgb24_top_down", fixture::Rgb24Picture(5, -3), 5, 3, true, false, 0, 0, 0, 0, 0, 40, 40 + 48, DecodeRows24});
  Bmp fields = fixture::Rgb24Picture(3, 2);
  fields.bitCount = 16;
  fields.compression = BI_BITFIELDS;
  fields.masks = fixture::Masks(0xF800, 0x07E0, 0x001F);
  // Three 2-byte pixels take 6 bytes, padded to 8, in two rows. The three masks add 12 bytes to
  // the header, so the pixels start at 52.
  fields.pixels = Bytes(16, 0);
  out.push_back({"bitfields16", fields, 3, 2, false, false, 0, 0, 0xF800, 0x07E0, 0x001F, 52, 52 + 16,
                 DecodeBitFields16});
  Bmp fields32 = fields;
  fields32.bitCount = 32;
  fields32.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
  fields32.pixels = Bytes(24, 0);
  out.push_back({"bitfields32", fields32, 3, 2, false, false, 0, 0, 0xFF0000, 0xFF00, 0xFF, 52, 52 + 24,
                 DecodeBitFields32});
  // Masks are loaded only at 16 and 32 bits; at 24 they are skipped.
  Bmp masked24 = fixture::Rgb24Picture(2, 2);
  masked24.compression = BI_BITFIELDS;
  masked24.masks = fixture::Masks(1, 2, 3);
  // The masks still take their 12 bytes, which moves the pixels to 52, while the record's mask
  // fields stay 0. Two rows of 6 bytes padded to 8 give the 16.
  out.push_back({"bitfields24", masked24, 2, 2, false, false, 0, 0, 0, 0, 0, 52, 52 + 16, nullptr});
  Bmp r565 = fields;
  r565.compression = BI_R565;
  // BI_R565 has its layout fixed by the compression, so no masks are stored and the pixels start
  // at 40 again.
  r565.masks.clear();
  out.push_back({"r565", r565, 3, 2, false, false, 0, 0, 0, 0, 0, 40, 40 + 16, DecodeRows565});
  Bmp rgb16 = r565;
  rgb16.compression = BI_RGB;
  out.push_back({"rgb16", rgb16, 3, 2, false, false, 0, 0, 0, 0, 0, 40, 40 + 16, DecodeRows16});
  Bmp rgb32 = fields32;
  rgb32.compression = BI_RGB;
  rgb32.masks.clear();
  out.push_back({"rgb32", rgb32, 3, 2, false, false, 0, 0, 0, 0, 0, 40, 40 + 24, DecodeRows32});
  // With biClrUsed 0 the count is the depth's full 2 entries: 40 + 2 x 4 = 48. Nine 1-bit pixels
  // need 2 bytes, padded to 4, so two rows take 8.
  out.push_back({"pal1", fixture::PaletteSizing(1, 9, 2, 0, 2), 9, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 8, DecodeRows1});
  out.push_back({"pal2", fixture::PaletteSizing(2, 3, -2, 3, 3), 3, 2, true, true, 3, 3, 0, 0, 0, 52, 52 + 8, DecodeRows2});
  out.push_back({"pal4", fixture::PaletteSizing(4, 3, 2, 0, 16), 3, 2, false, true, 16, 16, 0, 0, 0, 104, 104 + 8, DecodeRows4});
  out.push_back({"pal8", fixture::PaletteSizing(8, 3, 2, 0, 256), 3, 2, false, true, 256, 256, 0, 0, 0, 1064, 1064 + 8,
                 DecodeRows8});
  Bmp rle8 = fixture::PaletteSizing(8, 3, 2, 2, 2);
  rle8.compression = BI_RLE8;
  // Only the length of the stream matters in this table, since the Record test reads the header
  // and decodes nothing. The extent is 48 + biSizeImage = 50, where unpacked rows would have ended
  // at 56.
  rle8.pixels = {0, 1};
  rle8.sizeImage = 2;
  out.push_back({"rle8", rle8, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, DecodeRle8});
  Bmp rle4 = fixture::PaletteSizing(4, 3, 2, 2, 2);
  rle4.compression = BI_RLE4;
  rle4.pixels = {0, 1};
  rle4.sizeImage = 2;
  out.push_back({"rle4", rle4, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, DecodeRle4});
  Bmp rle1 = fixture::PaletteSizing(1, 3, 2, 2, 2);
  // The same compression value selects DecodeRle4 at 4 bits and DecodeRle1 at 1 bit, so the
  // decoder depends on the depth and the compression together.
  rle1.compression = 2;
  rle1.pixels = {0, 0};
  rle1.sizeImage = 2;
  out.push_back({"rle1", rle1, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, DecodeRle1});
  // A compression no decoder of the depth reads: accepted, with no decoder.
  Bmp rle8At4 = rle4;
  rle8At4.compression = BI_RLE8;
  out.push_back({"rle8_at_4_bits", rle8At4, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, nullptr});
  return out;
}

class Record : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Record, HoldsWhatTheDecodeNeeds) {
  const RecordCase& c = GetParam();
  const Bytes dib = fixture::Dib(c.bmp);
  // The record keeps pointers into this block instead of a copy of the bytes, so the block has to
  // outlive it.
  const ExactBlock block(dib);
  DibHeader d{};
  ASSERT_EQ(ReadDibHeader(block.data(), static_cast<std::uint32_t>(block.size()), &d).kind, RefusalKind::kNone);
  EXPECT_EQ(d.header, block.data());
  // The end is that of the bytes handed in, not of the extent: a longer block moves this pointer
  // and leaves the extent alone.
  EXPECT_EQ(d.end, block.data() + block.size());
  EXPECT_EQ(d.fields.biWidth, c.bmp.width);
  // The raw fields keep the sign of the height; d.height below is its absolute value, and topDown
  // carries the sign.
  EXPECT_EQ(d.fields.biHeight, c.bmp.height);
  EXPECT_EQ(d.fields.biBitCount, c.bmp.bitCount);
  EXPECT_EQ(d.fields.biCompression, c.bmp.compression);
  EXPECT_EQ(d.fields.biClrUsed, c.bmp.clrUsed);
  EXPECT_EQ(d.width, c.width);
  EXPECT_EQ(d.height, c.height);
  EXPECT_EQ(d.topDown, c.topDown);
  EXPECT_EQ(d.indexed, c.indexed);
  EXPECT_EQ(d.paletteCount, c.paletteCount);
  EXPECT_EQ(d.paletteUsed, c.paletteUsed);
  EXPECT_EQ(d.redMask, c.redMask);
  EXPECT_EQ(d.greenMask, c.greenMask);
  EXPECT_EQ(d.blueMask, c.blueMask);
  EXPECT_EQ(d.pixelOffset, c.pixelOffset);
  EXPECT_EQ(d.extent, c.extent);
  EXPECT_EQ(d.decode, c.decode);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Record, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's header block, which stands where the 24-bit working picture's
// header used to: every field but these is 0.
TEST(GetPicture, HeaderBlockDescribesTheBottomUp24BitRows) {
  // A top-down source is used on purpose: the height must come out as 3, not -3, because the rows
  // handed to the host are bottom-up whatever the source order was.
  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(fixture::Rgb24Picture(5, -3)));
  ASSERT_EQ(p.result, kResultSuccess);
  ASSERT_EQ(p.header.size(), 40u);
  EXPECT_EQ(fixture::U32At(p.header, kOffSize), 40u);
  EXPECT_EQ(fixture::I32At(p.header, kOffWidth), 5);
  EXPECT_EQ(fixture::I32At(p.header, kOffHeight), 3);
  EXPECT_EQ(fixture::U16At(p.header, kOffPlanes), 1);
  EXPECT_EQ(fixture::U16At(p.header, kOffBitCount), 24);
  EXPECT_EQ(fixture::U32At(p.header, kOffCompression), BI_RGB);
  EXPECT_EQ(fixture::U32At(p.header, kOffSizeImage), 48u);
  EXPECT_EQ(fixture::U32At(p.header, kOffClrUsed), 0u);
  // The two resolution fields and the important-colour count, which sit around biClrUsed at offset
  // 32.
  for (std::uint32_t off : {24u, 28u, 36u}) {
    EXPECT_EQ(fixture::U32At(p.header, off), 0u) << off;
  }
  EXPECT_EQ(p.pixels.size(), 48u);
}

TEST(Sizes, RowsOfTheDecodedPicturePadToFourBytes) {
  // The stride is 3 x width rounded up to a multiple of 4: 9999 pixels take 29997 bytes, so 30000.
  // A width of 0 or less gives a stride of 0. A height of 0 or less leaves the stride as it is but
  // makes the byte count 0.
  const struct {
    std::int32_t width, height;
    std::uint32_t stride;
    std::uint64_t bytes;
  } cases[] = {{1, 1, 4, 4},    {2, 3, 8, 24},   {3, 2, 12, 24}, {4, 2, 12, 24},
               {5, 3, 16, 48},  {24, 24, 72, 1728},
               {9999, 9999, 30000, 299970000u}, {0, 5, 0, 0}, {-3, 5, 0, 0}, {5, 0, 16, 0}, {5, -1, 16, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Stride24(c.width), c.stride) << c.width;
    EXPECT_EQ(PixelBytes24(c.width, c.height), c.bytes) << c.width << " x " << c.height;
  }
}

// A biClrUsed of 0 stands for the full palette of the depth. Any other value counts the entries
// stored, even beyond what the depth can name.
struct PaletteCase {
  const char* name;
  int bits;
  std::uint32_t clrUsed;
  std::size_t sourceEntries;  // entries stored before the pixels
  std::uint32_t usedEntries;  // entries a pixel may name
};

class Palettes : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(Palettes, HoldTheSmallerOfTheSourceCountAndTheDepthsEntries) {
  const PaletteCase& p = GetParam();
  const Bmp bmp = fixture::PaletteSizing(p.bits, 3, 2, p.clrUsed, p.sourceEntries);
  const Bytes dib = fixture::Dib(bmp);
  const ExactBlock block(dib);
  DibHeader d{};
  ASSERT_EQ(ReadDibHeader(block.data(), static_cast<std::uint32_t>(block.size()), &d).kind, RefusalKind::kNone);
  EXPECT_EQ(PaletteCount(d.fields), p.sourceEntries);
  EXPECT_EQ(d.paletteCount, p.sourceEntries);
  EXPECT_EQ(d.paletteUsed, p.usedEntries);
  // The pixel array lies behind every source entry.
  EXPECT_EQ(d.pixelOffset, 40 + 4 * p.sourceEntries);

  // The table holds the used entries as stored, and black behind them.
  PaletteTable table;
  // The filler makes an entry that CopyPalette leaves unwritten differ from the black expected
  // behind the used ones.
  std::memset(&table, 0xAB, sizeof table);
  CopyPalette(d, &table);
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The mask drops the fourth byte of each stored entry. The test on i also keeps this from
    // reading behind the stored palette, which may hold a single entry.
    const std::uint32_t want = i < p.usedEntries ? ReadU32(bmp.palette.data() + 4 * i) & 0xFFFFFFu : 0;
    EXPECT_EQ(table.colour[i], want) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Palettes,
    ::testing::Values(PaletteCase{"bits1_default", 1, 0, 2, 2},
                      PaletteCase{"bits1_one_entry", 1, 1, 1, 1},
                      PaletteCase{"bits1_seven_entries", 1, 7, 7, 2},
                      PaletteCase{"bits2_default", 2, 0, 4, 4},
                      PaletteCase{"bits4_default", 4, 0, 16, 16},
                      PaletteCase{"bits4_five_entries", 4, 5, 5, 5},
                      PaletteCase{"bits8_default", 8, 0, 256, 256},
                      PaletteCase{"bits8_256", 8, 256, 256, 256},
                      PaletteCase{"bits8_255", 8, 255, 255, 255},
                      PaletteCase{"bits8_16", 8, 16, 16, 16},
                      PaletteCase{"bits8_300", 8, 300, 300, 256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyPalette, ReservedBytesNeverReachThePicture) {
  Bmp bmp = fixture::PaletteSizing(8, 3, 1, 3, 3);
  // The reserved byte of each entry is 0xEE, so it would show in the top byte of a table colour if
  // it were copied along.
  bmp.palette = fixture::Palette({0x112233, 0x445566, 0x778899}, 0xEE);
  bmp.pixels = {0, 1, 2, 0};
  const Bytes dib = fixture::Dib(bmp);
  const ExactBlock block(dib);
  DibHeader d{};
  ASSERT_EQ(ReadDibHeader(block.data(), static_cast<std::uint32_t>(block.size()), &d).kind, RefusalKind::kNone);
  PaletteTable table;
  CopyPalette(d, &table);
  EXPECT_EQ(table.colour[0], 0x112233u);
  EXPECT_EQ(table.colour[1], 0x445566u);
  EXPECT_EQ(table.colour[2], 0x778899u);
  const CoreDecode decoded = fixture::DecodeDib(dib);
  ASSERT_TRUE(decoded.decoded);
  // Each colour comes out as blue, green, red: 0x112233 is stored as 33 22 11. The nine bytes are
  // padded with zeros to a stride of 12.
  EXPECT_EQ(decoded.rows.bytes, (Bytes{0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0, 0, 0}));
}

TEST(NormalizeDib, DirectColourSourcesHaveNoPaletteWhateverClrUsedSays) {
  Bmp bmp = fixture::Rgb24Picture(3, 2);
  // Were these 16 entries counted, the pixels would be looked for at 40 + 64 = 104 instead of 40.
  bmp.clrUsed = 16;
  const DibHeader d = Accepted(fixture::Dib(bmp));
  EXPECT_EQ(d.paletteCount, 0u);
  EXPECT_EQ(d.pixelOffset, 40u);
  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  EXPECT_EQ(p.At(0, 0), 0x010203u);
  EXPECT_EQ(p.At(2, 1), 0x030609u + 1);
}

TEST(NormalizeDib, UnhandledCompressionAt24BitsGivesABlackPictureOfFullSize) {
  for (std::uint32_t compression : {BI_BITFIELDS, BI_RLE8, BI_R565}) {
    SCOPED_TRACE(compression);
    Bmp bmp = fixture::Rgb24Picture(3, 2);
    bmp.compression = compression;
    if (compression == BI_BITFIELDS) {
      bmp.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
    }
    // The rows of a target that starts non-zero are blanked too.
    const fixture::OpenedEmblem opened(fixture::Emblem(bmp));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.dib().pixelOffset, compression == BI_BITFIELDS ? 52u : 40u);
    EXPECT_EQ(opened.dib().decode, nullptr);
    // The stride is 12 for 9 bytes of pixels. The 0x77 filler shows both that the pixels are
    // cleared and that the 3 padding bytes of each row are left alone.
    fixture::Rows24 rows = fixture::MakeRows(3, 2, RowOrder::kBottomUp, 0, 0x77);
    ASSERT_TRUE(opened.DecodeInto(rows));
    EXPECT_EQ(rows.bytes, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77}));
    const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
    ASSERT_EQ(p.result, kResultSuccess);
    // Here the padding is 0 as well, so all 24 bytes of the host's block can be compared with
    // zeros.
    EXPECT_EQ(p.pixels, Bytes(24, 0));
  }
}

TEST(NormalizeDib, TwentyFourBitRowsStopAtTheEndOfTheData) {
  // biSizeImage declares 20 bytes where the rows need 48: the first row is
  // whole, the second has two whole pixels, everything else stays black.
  Bmp bmp = fixture::Rgb24Picture(4, 4);
  bmp.sizeImage = 20;
  bmp.pixels.resize(20);
  const CoreDecode d = fixture::DecodeDib(fixture::Dib(bmp));
  ASSERT_TRUE(d.decoded);
  const Bytes& rows = d.rows.bytes;
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(Bytes(rows.begin(), rows.begin() + 12), Bytes(bmp.pixels.begin(), bmp.pixels.begin() + 12));
  EXPECT_EQ(Bytes(rows.begin() + 12, rows.begin() + 18), Bytes(bmp.pixels.begin() + 12, bmp.pixels.begin() + 18));
  // Of the 8 bytes present for the second row, 6 make two pixels; the last 2 are part of a third,
  // which stays black as a whole. That leaves 48 - 18 = 30 zero bytes.
  EXPECT_EQ(Bytes(rows.begin() + 18, rows.end()), Bytes(30, 0));

  // The same through GetPicture, with the bytes behind the BMP left out.
  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  EXPECT_EQ(p.pixels, rows);
}

TEST(NormalizeDib, TopDownAndBottomUpSourcesOfTheSameRowsAgreeInEitherTargetOrder) {
  Bmp up = fixture::Rgb24Picture(5, 4);
  Bmp down = up;
  down.height = -4;
  const std::size_t stride = 16;
  for (int r = 0; r < 4; ++r) {
    // Row r of one source is row 3 - r of the other, so with the opposite height sign both
    // describe the same picture.
    std::memcpy(down.pixels.data() + stride * static_cast<std::size_t>(r),
                up.pixels.data() + stride * static_cast<std::size_t>(3 - r), stride);
  }
  const fixture::OpenedEmblem a(fixture::Emblem(up));
  const fixture::OpenedEmblem b(fixture::Emblem(down));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  for (const RowOrder order : {RowOrder::kBottomUp, RowOrder::kTopDown}) {
    fixture::Rows24 fromUp = fixture::MakeRows(5, 4, order);
    fixture::Rows24 fromDown = fixture::MakeRows(5, 4, order);
    ASSERT_TRUE(a.DecodeInto(fromUp));
    ASSERT_TRUE(b.DecodeInto(fromDown));
    EXPECT_EQ(fromUp.bytes, fromDown.bytes);
    // The stored rows of the bottom-up source, bottom row first.
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        // The fixture's colour is 0x010203 x (x + 1) plus the stored row number. The top row of a
        // bottom-up source is stored last, hence 3 - y. FromTop takes the target's order into
        // account, so one formula serves both orders.
        EXPECT_EQ(fromUp.FromTop(x, y), static_cast<std::uint32_t>(0x010203 * (x + 1) + (3 - y)));
      }
    }
  }
}

TEST(NormalizeDib, TakesNoTargetItCannotFillAndWritesNothingThen) {
  const fixture::OpenedEmblem opened(fixture::Emblem(fixture::Rgb24Picture(3, 2)));
  ASSERT_TRUE(opened.ok());
  Bytes memory(64, 0x5A);
  // Each target breaks one condition and is otherwise usable, so a refusal can be traced to that
  // condition: no memory, no width, no height, a negative width, too short a stride.
  const PixelTarget unusable[] = {
      {nullptr, 12, RowOrder::kBottomUp, 3, 2},
      {memory.data(), 12, RowOrder::kBottomUp, 0, 2},
      {memory.data(), 12, RowOrder::kBottomUp, 3, 0},
      {memory.data(), 12, RowOrder::kTopDown, -1, 2},
      {memory.data(), 8, RowOrder::kBottomUp, 3, 2},  // a stride below 3 x width
  };
  for (const PixelTarget& t : unusable) {
    EXPECT_FALSE(NormalizeDib(opened.dib(), t)) << t.width << " x " << t.height << " at " << t.stride;
    EXPECT_EQ(memory, Bytes(64, 0x5A));
  }
  // A stride of exactly 3 x width is usable: rows then follow each other.
  EXPECT_TRUE(NormalizeDib(opened.dib(), PixelTarget{memory.data(), 9, RowOrder::kBottomUp, 3, 2}));
  // Two rows of 9 bytes fill the first 18; the other 46 of the 64 must still hold the filler.
  EXPECT_EQ(Bytes(memory.begin() + 18, memory.end()), Bytes(46, 0x5A));
}

TEST(HeaderSpan, CountsHeaderPaletteAndMasks) {
  Bmp bmp = fixture::PaletteSizing(4, 1, 1, 3, 3);
  ExactBlock a(fixture::Dib(bmp));
  // 40 header bytes and 3 entries of 4. The pixel data are not part of the span.
  EXPECT_EQ(HeaderSpan(ReadDibFields(a.data())), 52u);
  bmp.infoSize = 39;
  ExactBlock b(fixture::Dib(bmp));
  // A header size below 40 gives a span of 0 instead of a partial sum.
  EXPECT_EQ(HeaderSpan(ReadDibFields(b.data())), 0u);
  bmp.infoSize = 108;
  ExactBlock v4(fixture::Dib(bmp));
  EXPECT_EQ(HeaderSpan(ReadDibFields(v4.data())), 120u);  // biSize, not the fixed 40
  Bmp fields = fixture::Rgb24Picture(1, 1);
  fields.bitCount = 16;
  fields.compression = BI_BITFIELDS;
  fields.masks = fixture::Masks(0xF800, 0x7E0, 0x1F);
  ExactBlock c(fixture::Dib(fields));
  EXPECT_EQ(HeaderSpan(ReadDibFields(c.data())), 52u);
  // Neither the count nor the sum wraps: the largest palette and masks.
  DibFields huge = ReadDibFields(a.data());
  // Four bytes for each of 0xFFFFFFFF entries needs more than 32 bits, so both the product and the
  // sum have to be formed in 64. Block a was built before infoSize was changed, which is why the
  // header part is still 40.
  huge.biClrUsed = 0xFFFFFFFFu;
  huge.biCompression = BI_BITFIELDS;
  EXPECT_EQ(HeaderSpan(huge), 40u + 4u * 0xFFFFFFFFull + 12u);
}

TEST(ReadDibFields, ReadsEachFieldAtItsOffset) {
  // Neighbouring fields get different values, and the bytes within a value mostly differ too, so a
  // wrong offset, width or byte order shows. The values with the top bit set tell signed from
  // unsigned reading.
  Bmp bmp;
  bmp.infoSize = 0x01020304;
  bmp.width = -2;
  // Written as a difference because 0x80000000 does not fit a 32-bit int and would be an unsigned
  // literal.
  bmp.height = -0x7FFFFFFF - 1;
  bmp.planes = 0xA1B2;
  bmp.bitCount = 0xC3D4;
  bmp.compression = 0x35363552;
  bmp.sizeImage = 0xFFFFFFFE;
  bmp.clrUsed = 0x80000001;
  const ExactBlock block(fixture::Dib(bmp));
  const DibFields f = ReadDibFields(block.data());
  EXPECT_EQ(f.biSize, 0x01020304u);
  EXPECT_EQ(f.biWidth, -2);
  EXPECT_EQ(f.biHeight, INT32_MIN);
  EXPECT_EQ(f.biPlanes, 0xA1B2);
  EXPECT_EQ(f.biBitCount, 0xC3D4);
  EXPECT_EQ(f.biCompression, 0x35363552u);
  EXPECT_EQ(f.biSizeImage, 0xFFFFFFFEu);
  EXPECT_EQ(f.biClrUsed, 0x80000001u);
}

}  // namespace
