// The frame of a decode: the header record ReadDibHeader fills for an
// accepted DIB (size, order, palette, masks, layout, decoder), the sizes of
// the 24-bit picture and its information header, the palette copy, the
// targets NormalizeDib takes (their two pixel formats and the work memory a
// decode needs), and the end of the source data for 24-bit rows. The
// refusals are in test_refusals.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"
#include "ebm/internal/decoders.h"
#include "ebm/internal/expand.h"
#include "ebm/internal/header.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

using namespace ebm;

namespace {

using fixture::Bmp;
using fixture::Bytes;
using fixture::CoreDecode;
using fixture::ExactBlock;

// The record of an accepted DIB, read from a block of exactly its length.
DibHeader Accepted(const Bytes& dib) {
  // Tests go through this helper to read a record whose DIB they expect to be accepted. It uses
  // EXPECT rather than ASSERT because a fatal GoogleTest assertion can only stand in a function
  // that returns void; after a failure the record is still returned and the caller's own checks
  // run on it.
  const CoreDecode d = fixture::DecodeDib(dib);
  EXPECT_EQ(d.refusal.kind, RefusalKind::kNone) << fixture::WordsOf(d.refusal);
  EXPECT_TRUE(d.decoded);
  return d.dib;
}

// Probes both sides of the limit. The available count is passed apart from the bytes, so the same
// 44-byte DIB is accepted at 44 and refused at 43: the comparison of extent with count is
// inclusive.
TEST(ReadDibHeader, ExtentMayEqualTheAvailableCount) {
  // 1 x 1 at 24 bits: 40 header bytes and one row of 4.
  const Bytes dib = fixture::Dib(fixture::Rgb24Picture(1, 1));
  ASSERT_EQ(dib.size(), 44u);
  EXPECT_EQ(fixture::DecodeDib(dib, 44).refusal.kind, RefusalKind::kNone);
  EXPECT_EQ(fixture::DecodeDib(dib, 43).refusal.kind, RefusalKind::kPixelsBeyondData);
  // Bytes behind the extent are allowed, and are part of what may be read.
  Bytes longer = dib;
  // Sixteen bytes of 0xEE are appended, so 60 are available, yet the extent stays 44. It is worked
  // out from what the header describes, not from the size of the block.
  longer.resize(60, 0xEE);
  const CoreDecode d = fixture::DecodeDib(longer);
  ASSERT_EQ(d.refusal.kind, RefusalKind::kNone);
  EXPECT_EQ(d.dib.extent, 44u);
}

// 9999 passes on either side, and for the height with either sign. The record splits a signed
// height in two: -9999 becomes a height of 9999 with topDown set, so later code can use the height
// as a plain row count.
TEST(ReadDibHeader, LargestDimensionsAreAccepted) {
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
  // Entries stored in the DIB, then entries a pixel may name. The two are equal in every case of
  // this table; the Palettes cases below are the ones where they part.
  std::uint32_t paletteCount, paletteUsed;
  std::uint32_t redMask, greenMask, blueMask;
  // Counted from the start of the DIB: 40 header bytes, 4 for each stored palette entry and 12 for
  // the masks when the compression is bit fields.
  std::uint32_t pixelOffset;
  // The pixel offset plus the pixel bytes. For plain rows these follow from the dimensions, for
  // run-length streams from biSizeImage.
  std::uint64_t extent;
  Layout layout;
  RowDecoder decoder;  // the layout's, or none

  // GoogleTest finds this through argument-dependent lookup and names the case in its messages.
  // Without it the parameter would be printed as a dump of its bytes.
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

// Several pictures here are copies of an earlier one with a few fields changed, so the order
// matters: fields32 and r565 start from fields, rgb16 from r565, rgb32 from fields32 and rle8At4
// from rle4. A change to one of the sources reaches its copies.
std::vector<RecordCase> RecordCases() {
  std::vector<RecordCase> out;
  // Five pixels take 15 bytes, padded to 16, and three rows make 48. The source height of -3 is
  // expected as 3 with topDown true.
  out.push_back({"rgb24_top_down", fixture::Rgb24Picture(5, -3), 5, 3, true, false, 0, 0, 0, 0, 0, 40, 40 + 48,
                 Layout::kRows24, DecodeRows24});
  Bmp fields = fixture::Rgb24Picture(3, 2);
  fields.bitCount = 16;
  fields.compression = kBiBitFields;
  fields.masks = fixture::Masks(0xF800, 0x07E0, 0x001F);
  // Three 16-bit pixels take 6 bytes, padded to 8, so two rows need 16. The three masks lie
  // between header and pixels and move the pixel offset from 40 to 52.
  fields.pixels = Bytes(16, 0);
  out.push_back({"bitfields16", fields, 3, 2, false, false, 0, 0, 0xF800, 0x07E0, 0x001F, 52, 52 + 16,
                 Layout::kBitFields16, DecodeBitFields16});
  Bmp fields32 = fields;
  fields32.bitCount = 32;
  fields32.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
  fields32.pixels = Bytes(24, 0);
  out.push_back({"bitfields32", fields32, 3, 2, false, false, 0, 0, 0xFF0000, 0xFF00, 0xFF, 52, 52 + 24,
                 Layout::kBitFields32, DecodeBitFields32});
  // Masks are loaded only at 16 and 32 bits; at 24 they are skipped.
  Bmp masked24 = fixture::Rgb24Picture(2, 2);
  // The masks still take up their 12 bytes, so the pixels start at 52 even though the record's
  // three masks stay 0. Leaving the masks out of the offset would take them for the first pixels.
  masked24.compression = kBiBitFields;
  masked24.masks = fixture::Masks(1, 2, 3);
  out.push_back({"bitfields24", masked24, 2, 2, false, false, 0, 0, 0, 0, 0, 52, 52 + 16, Layout::kBlank, nullptr});
  Bmp r565 = fields;
  r565.compression = kBiR565;
  // This compression stores no masks, so the offset is back at 40. The record's masks stay 0 as
  // well: the layout alone tells the decoder how the bits are split.
  r565.masks.clear();
  out.push_back({"r565", r565, 3, 2, false, false, 0, 0, 0, 0, 0, 40, 40 + 16, Layout::kRows565, DecodeRows565});
  Bmp rgb16 = r565;
  rgb16.compression = kBiRgb;
  out.push_back({"rgb16", rgb16, 3, 2, false, false, 0, 0, 0, 0, 0, 40, 40 + 16, Layout::kRows16, DecodeRows16});
  Bmp rgb32 = fields32;
  rgb32.compression = kBiRgb;
  rgb32.masks.clear();
  out.push_back({"rgb32", rgb32, 3, 2, false, false, 0, 0, 0, 0, 0, 40, 40 + 24, Layout::kRows32, DecodeRows32});
  // biClrUsed of 0 stands for the full palette of the depth, here 2 entries or 8 bytes, which
  // gives offset 48. Nine 1-bit pixels spill into a second byte and pad to 4, so two rows take 8.
  out.push_back({"pal1", fixture::PaletteSizing(1, 9, 2, 0, 2), 9, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 8,
                 Layout::kRows1, DecodeRows1});
  // An explicit count of 3 is taken as it is, below the 4 entries that 2 bits could name: 40 + 12
  // = 52. The negative height shows that palette pictures may be top-down too.
  out.push_back({"pal2", fixture::PaletteSizing(2, 3, -2, 3, 3), 3, 2, true, true, 3, 3, 0, 0, 0, 52, 52 + 8,
                 Layout::kRows2, DecodeRows2});
  out.push_back({"pal4", fixture::PaletteSizing(4, 3, 2, 0, 16), 3, 2, false, true, 16, 16, 0, 0, 0, 104, 104 + 8,
                 Layout::kRows4, DecodeRows4});
  // The default palette at 8 bits has 256 entries, 1024 bytes, so the pixels start at 1064.
  out.push_back({"pal8", fixture::PaletteSizing(8, 3, 2, 0, 256), 3, 2, false, true, 256, 256, 0, 0, 0, 1064, 1064 + 8,
                 Layout::kRows8, DecodeRows8});
  Bmp rle8 = fixture::PaletteSizing(8, 3, 2, 2, 2);
  rle8.compression = kBiRle8;
  rle8.pixels = {0, 1};
  // The length of a run-length stream does not follow from width and height, so the extent is the
  // offset plus this size: 48 + 2. Plain 3 x 2 rows at 8 bits would have needed 8 bytes.
  rle8.sizeImage = 2;
  out.push_back({"rle8", rle8, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, Layout::kRle8, DecodeRle8});
  Bmp rle4 = fixture::PaletteSizing(4, 3, 2, 2, 2);
  rle4.compression = kBiRle4;
  rle4.pixels = {0, 1};
  rle4.sizeImage = 2;
  out.push_back({"rle4", rle4, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, Layout::kRle4, DecodeRle4});
  Bmp rle1 = fixture::PaletteSizing(1, 3, 2, 2, 2);
  // At a depth of 1 bit the compression value 2 selects the run-length layout of that depth,
  // Layout::kRle1.
  rle1.compression = 2;
  rle1.pixels = {0, 0};
  rle1.sizeImage = 2;
  out.push_back({"rle1", rle1, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, Layout::kRle1, DecodeRle1});
  // A compression no decoder of the depth reads: accepted, with no decoder.
  Bmp rle8At4 = rle4;
  // Only the compression differs from the rle4 case. Offset, palette and extent stay the same; the
  // pair of depth and compression alone decides that the layout is kBlank and that DecoderFor
  // gives null.
  rle8At4.compression = kBiRle8;
  out.push_back({"rle8_at_4_bits", rle8At4, 3, 2, false, true, 2, 2, 0, 0, 0, 48, 48 + 2, Layout::kBlank, nullptr});
  return out;
}

class Record : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Record, HoldsWhatTheDecodeNeeds) {
  const RecordCase& c = GetParam();
  const Bytes dib = fixture::Dib(c.bmp);
  // The block must outlive the record: header and end point into these bytes, as the first two
  // checks show. It is exactly as long as the DIB, so a sanitizer can catch a read past the end.
  const ExactBlock block(dib);
  DibHeader d{};
  ASSERT_EQ(ReadDibHeader(block.data(), static_cast<std::uint32_t>(block.size()), &d).kind, RefusalKind::kNone);
  EXPECT_EQ(d.header, block.data());
  // One past the last available byte, not past the extent. The two coincide here because the DIB
  // has nothing behind its pixels.
  EXPECT_EQ(d.end, block.data() + block.size());
  EXPECT_EQ(d.fields.biWidth, c.bmp.width);
  // The fields keep the values as stored, so this height is still negative for a top-down picture,
  // while d.height below holds its magnitude.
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
  EXPECT_EQ(d.layout, c.layout);
  EXPECT_EQ(DecoderFor(d.layout), c.decoder);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and needs each one
// to be unique, so a new case has to be named accordingly.
INSTANTIATE_TEST_SUITE_P(Layouts, Record, ::testing::ValuesIn(RecordCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's header block describes the 24-bit rows: every field but these
// is 0.
TEST(GetPicture, HeaderBlockDescribesTheBottomUp24BitRows) {
  // The source is top-down on purpose: the block handed to the host must still give a positive
  // height of 3, because the decoded rows are put out bottom row first.
  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(fixture::Rgb24Picture(5, -3)));
  ASSERT_EQ(p.result, kResultSuccess);
  ASSERT_EQ(p.header.size(), 40u);
  EXPECT_EQ(fixture::U32At(p.header, kOffSize), 40u);
  EXPECT_EQ(fixture::I32At(p.header, kOffWidth), 5);
  EXPECT_EQ(fixture::I32At(p.header, kOffHeight), 3);
  EXPECT_EQ(fixture::U16At(p.header, kOffPlanes), 1);
  EXPECT_EQ(fixture::U16At(p.header, kOffBitCount), 24);
  EXPECT_EQ(fixture::U32At(p.header, kOffCompression), kBiRgb);
  EXPECT_EQ(fixture::U32At(p.header, kOffSizeImage), 48u);
  EXPECT_EQ(fixture::U32At(p.header, kOffClrUsed), 0u);
  // The two resolution fields and biClrImportant, by their offsets in the 40-byte header.
  for (std::uint32_t off : {24u, 28u, 36u}) {
    EXPECT_EQ(fixture::U32At(p.header, off), 0u) << off;
  }
  EXPECT_EQ(p.pixels.size(), 48u);
}

TEST(Sizes, RowsOfTheDecodedPicturePadToFourBytes) {
  const struct {
    std::int64_t width, height;
    std::uint64_t stride;
    // The largest product, 3 x 2^62 - 3 x 2^31, is above the signed 64-bit range but within the
    // unsigned one, so the multiplication has to be unsigned. A width of 0 or less gives a stride
    // of 0; a height of 0 or less leaves the stride alone and makes only the byte count 0.
    std::uint64_t bytes;
  } cases[] = {{1, 1, 4, 4},       {2, 3, 8, 24},      {3, 2, 12, 24},   {4, 2, 12, 24},
               {5, 3, 16, 48},     {6, 1, 20, 20},     {7, 2, 24, 48},   {8, 3, 24, 72},
               {24, 24, 72, 1728}, {9999, 1, 30000, 30000},              {9999, 9999, 30000, 299970000u},
               // Any side a face may be given, past 32 bits of bytes.
               {0x7FFFFFFF, 1, 6442450944u, 6442450944u},
               {0x7FFFFFFF, 0x7FFFFFFF, 6442450944u, 13835058048839712768u},
               {0, 5, 0, 0},       {-3, 5, 0, 0},      {-0x80000000ll, 1, 0, 0},
               {5, 0, 16, 0},      {5, -1, 16, 0},     {0, 0, 0, 0},     {-1, -1, 0, 0}};
  // Both formats take three bytes a pixel and differ only in their order, so one table of sizes
  // serves for both.
  for (const PixelFormat format : {PixelFormat::kBgr24, PixelFormat::kRgb24}) {
    for (const auto& c : cases) {
      EXPECT_EQ(RowStride(format, c.width), c.stride) << c.width;
      EXPECT_EQ(PictureBytes(format, c.width, c.height), c.bytes) << c.width << " x " << c.height;
    }
  }
}

// The one information header a face writes for the decoded picture: every
// field little-endian at its offset, all 40 bytes written whatever was
// there, nothing behind them.
TEST(WriteInfoHeader, DescribesTheBottomUp24BitRowsFieldByField) {
  // No resolution, 72 dpi, and one whose four bytes all differ.
  for (const std::uint32_t pixelsPerMetre : {0u, 2835u, 0x04030201u}) {
    SCOPED_TRACE(pixelsPerMetre);
    // Eight bytes more than the header has, filled with 0xEE: a field left unwritten shows up
    // within the first 40, a write past the end in the last 8.
    Bytes header(48, 0xEE);
    WriteInfoHeader(header.data(), 5, 3, pixelsPerMetre);
    // The expected bytes are taken out by shifts, so they do not depend on the byte order of the
    // machine. 2835 is 0x0B13 and gives 0x13, 0x0B, 0, 0.
    const auto ppm0 = static_cast<std::uint8_t>(pixelsPerMetre);
    const auto ppm1 = static_cast<std::uint8_t>(pixelsPerMetre >> 8);
    const auto ppm2 = static_cast<std::uint8_t>(pixelsPerMetre >> 16);
    const auto ppm3 = static_cast<std::uint8_t>(pixelsPerMetre >> 24);
    const Bytes want = {
        40,   0,    0,    0,     // biSize
        5,    0,    0,    0,     // biWidth
        3,    0,    0,    0,     // biHeight: positive, the bottom row first
        1,    0,                 // biPlanes
        24,   0,                 // biBitCount
        0,    0,    0,    0,     // biCompression: BI_RGB
        48,   0,    0,    0,     // biSizeImage: 3 rows of 16 bytes
        ppm0, ppm1, ppm2, ppm3,  // biXPelsPerMeter
        ppm0, ppm1, ppm2, ppm3,  // biYPelsPerMeter
        0,    0,    0,    0,     // biClrUsed
        0,    0,    0,    0,     // biClrImportant
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};  // not written
    EXPECT_EQ(header, want);
  }
  // The largest picture: its size still fits the field.
  Bytes largest(40, 0);
  // A row of 9999 pixels is 29997 bytes, padded to 30000; times 9999 that is 299970000, well
  // inside 32 bits.
  WriteInfoHeader(largest.data(), 9999, 9999, 0);
  EXPECT_EQ(fixture::U32At(largest, kOffWidth), 9999u);
  EXPECT_EQ(fixture::U32At(largest, kOffHeight), 9999u);
  EXPECT_EQ(fixture::U32At(largest, kOffSizeImage), 299970000u);
}

struct PaletteCase {
  const char* name;
  int bits;
  std::uint32_t clrUsed;
  std::size_t sourceEntries;  // entries stored before the pixels
  std::uint32_t usedEntries;  // entries a pixel may name
};

class Palettes : public ::testing::TestWithParam<PaletteCase> {};

// Two counts come from one header. With 300 entries at 8 bits all 300 are stored, so the pixels
// start at 40 + 1200 = 1240, but a pixel can name only 256. With 7 entries at 1 bit, 7 are stored
// and 2 are used. Mixing them up would either misplace the pixels or overrun the 256-entry table.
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
  // Filled with a pattern first, so that an entry CopyPalette fails to write cannot pass for
  // black.
  std::memset(&table, 0xAB, sizeof table);
  CopyPalette(d, PixelFormat::kBgr24, &table);
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The source palette is read only below usedEntries, since a short palette has nothing stored
    // behind that. The mask drops the fourth byte of each entry, which is not part of the colour.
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
  bmp.palette = fixture::Palette({0x112233, 0x445566, 0x778899}, 0xEE);
  // One row of three pixels; the last 0 only pads the source row to four bytes and must not appear
  // as a fourth pixel.
  bmp.pixels = {0, 1, 2, 0};
  const Bytes dib = fixture::Dib(bmp);
  const ExactBlock block(dib);
  DibHeader d{};
  ASSERT_EQ(ReadDibHeader(block.data(), static_cast<std::uint32_t>(block.size()), &d).kind, RefusalKind::kNone);
  PaletteTable table;
  CopyPalette(d, PixelFormat::kBgr24, &table);
  EXPECT_EQ(table.colour[0], 0x112233u);
  EXPECT_EQ(table.colour[1], 0x445566u);
  EXPECT_EQ(table.colour[2], 0x778899u);
  const CoreDecode decoded = fixture::DecodeDib(dib);
  ASSERT_TRUE(decoded.decoded);
  // Each table colour comes out low byte first, so 0x112233 becomes 33 22 11. The three zeros at
  // the end pad the 9 pixel bytes to a stride of 12.
  EXPECT_EQ(decoded.rows.bytes, (Bytes{0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0, 0, 0}));
}

TEST(NormalizeDib, DirectColourSourcesHaveNoPaletteWhateverClrUsedSays) {
  Bmp bmp = fixture::Rgb24Picture(3, 2);
  // If this count were believed at 24 bits, 64 bytes would be skipped as a palette and the pixels
  // would be read from the wrong place.
  bmp.clrUsed = 16;
  const DibHeader d = Accepted(fixture::Dib(bmp));
  EXPECT_EQ(d.paletteCount, 0u);
  EXPECT_EQ(d.pixelOffset, 40u);
  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  EXPECT_EQ(p.At(0, 0), 0x010203u);
  // The fixture colours a pixel 0x010203 * (x + 1) plus its stored row, so column 2 of row 1 is
  // 0x030609 + 1.
  EXPECT_EQ(p.At(2, 1), 0x030609u + 1);
}

TEST(NormalizeDib, UnhandledCompressionAt24BitsGivesABlackPictureOfFullSize) {
  for (std::uint32_t compression : {kBiBitFields, kBiRle8, kBiR565}) {
    SCOPED_TRACE(compression);
    Bmp bmp = fixture::Rgb24Picture(3, 2);
    bmp.compression = compression;
    // Bit fields bring 12 bytes of masks even at a depth that has no use for them, so the fixture
    // must supply them; this is why the offset below is 52 for this compression and 40 for the
    // other two.
    if (compression == kBiBitFields) {
      bmp.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
    }
    // The rows of a target that starts non-zero are blanked too.
    const fixture::OpenedEmblem opened(fixture::Emblem(bmp));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.dib().pixelOffset, compression == kBiBitFields ? 52u : 40u);
    EXPECT_EQ(opened.dib().layout, Layout::kBlank);
    // Starting from 0x77 tells written bytes from untouched ones. The decode clears the 9 pixel
    // bytes of each row and leaves the 3 padding bytes to the owner of the target. Through
    // GetPicture the padding is 0 as well.
    fixture::Rows24 rows = fixture::MakeRows(3, 2, RowOrder::kBottomUp, 0, 0x77);
    ASSERT_TRUE(opened.DecodeInto(rows));
    EXPECT_EQ(rows.bytes, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0x77, 0x77}));
    const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
    ASSERT_EQ(p.result, kResultSuccess);
    EXPECT_EQ(p.pixels, Bytes(24, 0));
  }
}

TEST(NormalizeDib, TwentyFourBitRowsStopAtTheEndOfTheData) {
  // biSizeImage declares 20 bytes where the rows need 48: the first row is
  // whole, the second has two whole pixels, everything else stays black.
  Bmp bmp = fixture::Rgb24Picture(4, 4);
  bmp.sizeImage = 20;
  // Twenty bytes are one full row of 12 and 8 bytes of the next. Those 8 hold two pixels of 3
  // bytes; the 2 left over are part of a third pixel and are dropped rather than shown as half a
  // colour.
  bmp.pixels.resize(20);
  const CoreDecode d = fixture::DecodeDib(fixture::Dib(bmp));
  ASSERT_TRUE(d.decoded);
  const Bytes& rows = d.rows.bytes;
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(Bytes(rows.begin(), rows.begin() + 12), Bytes(bmp.pixels.begin(), bmp.pixels.begin() + 12));
  EXPECT_EQ(Bytes(rows.begin() + 12, rows.begin() + 18), Bytes(bmp.pixels.begin() + 12, bmp.pixels.begin() + 18));
  // 12 + 6 = 18 bytes were filled, so the remaining 30 of the 48 must be black.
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
  // Reverses the stored rows to go with the negative height, so both files describe the same
  // picture. The stride of 16 is 5 pixels of 3 bytes and one byte of padding.
  for (int r = 0; r < 4; ++r) {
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
        // The source is bottom-up, so the top line of the picture is stored row 3 and its colours
        // carry + 3: the pixel at (4, 0) is 0x050A0F + 3.
        EXPECT_EQ(fromUp.FromTop(x, y), static_cast<std::uint32_t>(0x010203 * (x + 1) + (3 - y)));
      }
    }
  }
}

TEST(NormalizeDib, TakesNoTargetItCannotFillAndWritesNothingThen) {
  const fixture::OpenedEmblem opened(fixture::Emblem(fixture::Rgb24Picture(3, 2)));
  ASSERT_TRUE(opened.ok());
  Bytes memory(64, 0x5A);
  // Work memory enough for any target, so that only the target is at fault.
  Bytes work(kWorkBytesMax, 0xC3);
  const auto bgr = PixelFormat::kBgr24;
  // Each entry breaks one thing and keeps the rest usable: a null pointer, a width or height that
  // is not positive, a short stride, an unknown format.
  const PixelTarget unusable[] = {
      {nullptr, 12, RowOrder::kBottomUp, 3, 2, bgr},
      {memory.data(), 12, RowOrder::kBottomUp, 0, 2, bgr},
      {memory.data(), 12, RowOrder::kBottomUp, 3, 0, bgr},
      {memory.data(), 12, RowOrder::kTopDown, -1, 2, bgr},
      {memory.data(), 8, RowOrder::kBottomUp, 3, 2, bgr},  // a stride below 3 x width
      {memory.data(), 12, RowOrder::kBottomUp, 3, 2, static_cast<PixelFormat>(2)},  // no such format
  };
  for (const PixelTarget& t : unusable) {
    // The target must be judged before the first write. A decode that failed halfway would leave
    // its traces in the target or in the work memory, which is why both are compared afterwards.
    EXPECT_FALSE(NormalizeDib(opened.dib(), t, work.data(), work.size()))
        << t.width << " x " << t.height << " at " << t.stride << ", format " << static_cast<int>(t.format);
    EXPECT_EQ(memory, Bytes(64, 0x5A));
    EXPECT_EQ(work, Bytes(kWorkBytesMax, 0xC3));
  }
  // A stride of exactly 3 x width is usable: rows then follow each other.
  for (const PixelFormat format : {PixelFormat::kBgr24, PixelFormat::kRgb24}) {
    // No work memory is given because a 24-bit source decoded at its own size needs none. The
    // stride of 9 also shows that targets need not pad rows to four bytes.
    EXPECT_TRUE(NormalizeDib(opened.dib(), PixelTarget{memory.data(), 9, RowOrder::kBottomUp, 3, 2, format},
                             nullptr, 0));
    // Two rows of 9 bytes fill the first 18; the other 46 of the 64 must keep their pattern.
    EXPECT_EQ(Bytes(memory.begin() + 18, memory.end()), Bytes(46, 0x5A));
  }
}

// ------------------------------------------------- pixel formats and work memory

// One small picture of every layout, 7 x 5 (so that plain source rows end
// inside a byte and are padded), in colours whose red and blue differ.
struct LayoutCase {
  const char* name;
  Layout layout;
  Bmp bmp;

  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int kLayoutWidth = 7;
constexpr int kLayoutHeight = 5;

std::uint32_t Colour(int x, int row) { return fixture::Scatter(x, row, 0xC0105) & 0xFFFFFFu; }

// The one source of indices for both the plain and the run-length pictures of a depth. The
// remainder keeps each index below 2^bits, the number of palette entries LayoutPalettePicture
// stores.
std::vector<std::vector<int>> LayoutIndices(int bits) {
  std::vector<std::vector<int>> rows(kLayoutHeight);
  for (int r = 0; r < kLayoutHeight; ++r) {
    for (int x = 0; x < kLayoutWidth; ++x) {
      // Runs of two, so that run-length streams hold runs as well as absolute pixels.
      rows[static_cast<std::size_t>(r)].push_back(static_cast<int>(fixture::Scatter(x / 2, r, 0x1D) % (1u << bits)));
    }
  }
  return rows;
}

Bmp LayoutPalettePicture(int bits) {
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < (1 << bits); ++i) {
    // Entry 0 is fixed at a colour whose red, 0x12, differs from its blue, 0x56. The blank picture
    // consists of this colour alone, so equal bytes here would leave it nothing to tell the two
    // formats apart.
    colours.push_back(i == 0 ? 0x123456u : Colour(i, 99));  // entry 0 is what blank rows show
  }
  const std::vector<std::vector<int>> indices = LayoutIndices(bits);
  return fixture::PlainPicture(kLayoutWidth, kLayoutHeight, bits, fixture::Palette(colours),
                               [&indices](int x, int r) {
                                 return static_cast<std::uint32_t>(indices[static_cast<std::size_t>(r)]
                                                                          [static_cast<std::size_t>(x)]);
                               });
}

Bmp LayoutStreamPicture(fixture::RunLength kind) {
  const int bits = fixture::BitCountOf(kind);
  Bmp bmp = LayoutPalettePicture(bits);
  bmp.compression = fixture::CompressionOf(kind);
  bmp.pixels = fixture::EncodeRunLength(kind, LayoutIndices(bits), fixture::RunLengthCodes::kRunsAndAbsolute);
  // Must follow the new pixels: the size of a compressed stream is taken from this field, and the
  // plain rows it replaces had another length.
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return bmp;
}

Bmp LayoutDirectPicture(int bits, std::uint32_t compression, const Bytes& masks) {
  Bmp bmp = fixture::PlainPicture(kLayoutWidth, kLayoutHeight, bits, {}, [bits](int x, int r) {
    // At 24 bits the value is cut to three bytes by Colour. At the other depths the scattered bits
    // are used as they come, so they also fall on bits that belong to no colour.
    return bits == 24 ? Colour(x, r) : fixture::Scatter(x, r, 0xD1EC7);
  });
  bmp.compression = compression;
  bmp.masks = masks;
  return bmp;
}

std::vector<LayoutCase> LayoutCases() {
  Bmp blank = LayoutPalettePicture(4);
  blank.compression = kBiRle8;  // not decoded at 4 bits: palette entry 0 everywhere
  // The bit-field cases use masks of unequal widths with red in the lower bits: 6, 5 and 5 bits at
  // depth 16, and 10, 6 and 10 at depth 32. A decoder that assumed the usual order or 8-bit
  // channels would not match them.
  return {
      {"rows1", Layout::kRows1, LayoutPalettePicture(1)},
      {"rle1", Layout::kRle1, LayoutStreamPicture(fixture::RunLength::kRle1)},
      {"rows2", Layout::kRows2, LayoutPalettePicture(2)},
      {"rows4", Layout::kRows4, LayoutPalettePicture(4)},
      {"rle4", Layout::kRle4, LayoutStreamPicture(fixture::RunLength::kRle4)},
      {"rows8", Layout::kRows8, LayoutPalettePicture(8)},
      {"rle8", Layout::kRle8, LayoutStreamPicture(fixture::RunLength::kRle8)},
      {"rows16", Layout::kRows16, LayoutDirectPicture(16, kBiRgb, {})},
      {"rows565", Layout::kRows565, LayoutDirectPicture(16, kBiR565, {})},
      {"bitfields16", Layout::kBitFields16,
       LayoutDirectPicture(16, kBiBitFields, fixture::Masks(0x003F, 0x07C0, 0xF800))},
      {"rows24", Layout::kRows24, LayoutDirectPicture(24, kBiRgb, {})},
      {"rows32", Layout::kRows32, LayoutDirectPicture(32, kBiRgb, {})},
      {"bitfields32", Layout::kBitFields32,
       LayoutDirectPicture(32, kBiBitFields, fixture::Masks(0x0000FFC0, 0x003F0000, 0xFFC00000))},
      {"blank", Layout::kBlank, blank},
  };
}

// Goes by depth, not by decoder, so the blank 4-bit case counts as a palette picture and is
// expected to ask for a row of indices too.
bool IsPalettePicture(const LayoutCase& c) { return c.bmp.bitCount <= 8; }

struct TargetSize {
  std::int32_t width, height;
};

// The picture's own size, then sampled down one way and up the other.
constexpr TargetSize kTargetSizes[] = {{kLayoutWidth, kLayoutHeight}, {3, 9}, {11, 2}};

class PixelFormats : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PixelFormats, RgbIsBgrWithRedAndBlueSwappedAndThePaddingKeptInEitherOrder) {
  const LayoutCase& c = GetParam();
  const fixture::OpenedEmblem opened(fixture::Emblem(c.bmp));
  ASSERT_TRUE(opened.ok()) << fixture::WordsOf(opened.refusal()) << opened.disagreement();
  ASSERT_EQ(opened.dib().layout, c.layout);
  for (const TargetSize size : kTargetSizes) {
    for (const RowOrder order : {RowOrder::kBottomUp, RowOrder::kTopDown}) {
      SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                   (order == RowOrder::kBottomUp ? " bottom-up" : " top-down"));
      // Five bytes of padding behind every row, holding a canary.
      const std::size_t stride = 3 * static_cast<std::size_t>(size.width) + 5;
      fixture::Rows24 bgr = fixture::MakeRows(size.width, size.height, order, stride, 0xA5, PixelFormat::kBgr24);
      fixture::Rows24 rgb = fixture::MakeRows(size.width, size.height, order, stride, 0xA5, PixelFormat::kRgb24);
      ASSERT_TRUE(opened.DecodeInto(bgr));
      ASSERT_TRUE(opened.DecodeInto(rgb));
      // The expected RGB bytes are the BGR result with the first and third byte of each pixel
      // exchanged. The padding is copied along unchanged, so the comparison of whole buffers
      // covers it too.
      Bytes swapped = bgr.bytes;
      for (std::size_t row = 0; row < static_cast<std::size_t>(size.height); ++row) {
        std::uint8_t* r = swapped.data() + row * stride;
        for (std::size_t x = 0; x < static_cast<std::size_t>(size.width); ++x) {
          std::swap(r[3 * x], r[3 * x + 2]);
        }
        for (std::size_t at = 3 * static_cast<std::size_t>(size.width); at < stride; ++at) {
          ASSERT_EQ(bgr.bytes[row * stride + at], 0xA5) << "padding byte " << at << " of row " << row;
          ASSERT_EQ(rgb.bytes[row * stride + at], 0xA5) << "padding byte " << at << " of row " << row;
        }
      }
      EXPECT_EQ(rgb.bytes, swapped);
      // If red equalled blue in every pixel, swapping would change nothing and the check above
      // would pass even if the format were ignored.
      EXPECT_NE(rgb.bytes, bgr.bytes) << "no pixel whose red and blue differ";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelFormats, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelFormats, TheCasesHoldEveryLayout) {
  // Sized by kBitFields32 as the highest layout. A layout added behind it needs this bound raised;
  // until then at() throws for its case instead of writing past the vector.
  std::vector<bool> seen(static_cast<std::size_t>(Layout::kBitFields32) + 1, false);
  for (const LayoutCase& c : LayoutCases()) {
    seen.at(static_cast<std::size_t>(c.layout)) = true;
  }
  for (std::size_t k = 0; k < seen.size(); ++k) {
    EXPECT_TRUE(seen[k]) << "no case of layout " << k;
  }
}

// Work memory: a row of indices for a palette picture, at any target size;
// a row of colours for a direct-colour picture that is sampled; none for
// one decoded at its own size. The format and the row order change nothing.
TEST(WorkBytes, ARowOfIndicesOrOfSampledColoursOrNone) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    const fixture::OpenedEmblem opened(fixture::Emblem(c.bmp));
    ASSERT_TRUE(opened.ok());
    for (const TargetSize size : kTargetSizes) {
      const bool sampled = size.width != kLayoutWidth || size.height != kLayoutHeight;
      // For the 7-pixel-wide source this is 7 bytes for indices, 21 for a sampled row of colours,
      // or 0. It depends on the width of the source, never on that of the target, and sampling
      // counts as soon as either side differs.
      const std::size_t want = IsPalettePicture(c) ? kLayoutWidth : sampled ? 3 * kLayoutWidth : 0;
      for (const PixelFormat format : {PixelFormat::kBgr24, PixelFormat::kRgb24}) {
        for (const RowOrder order : {RowOrder::kBottomUp, RowOrder::kTopDown}) {
          fixture::Rows24 rows = fixture::MakeRows(size.width, size.height, order, 0, 0, format);
          EXPECT_EQ(WorkBytes(opened.dib(), rows.Target()), want) << size.width << " x " << size.height;
        }
      }
    }
  }
}

TEST(WorkBytes, TheWidestPicturesNeedAtMostTheMost) {
  // Read from the DIBs, which inflate past what an emblem may hold.
  const ExactBlock directDib(fixture::Dib(fixture::Rgb24Picture(9999, 1)));
  const ExactBlock paletteDib(fixture::Dib(fixture::PaletteSizing(8, 9999, 1, 2, 2)));
  DibHeader direct{};
  DibHeader palette{};
  ASSERT_EQ(ReadDibHeader(directDib.data(), static_cast<std::uint32_t>(directDib.size()), &direct).kind,
            RefusalKind::kNone);
  ASSERT_EQ(ReadDibHeader(paletteDib.data(), static_cast<std::uint32_t>(paletteDib.size()), &palette).kind,
            RefusalKind::kNone);
  fixture::Rows24 full = fixture::MakeRows(9999, 1, RowOrder::kBottomUp);
  fixture::Rows24 thumbnail = fixture::MakeRows(128, 1, RowOrder::kTopDown);
  EXPECT_EQ(WorkBytes(direct, full.Target()), 0u);
  // 3 x 9999 bytes: the work row holds the full source row, even for a target of only 128 pixels.
  // The palette picture needs 9999 bytes, one for each index, at both target sizes.
  EXPECT_EQ(WorkBytes(direct, thumbnail.Target()), 29997u);
  EXPECT_EQ(WorkBytes(palette, full.Target()), 9999u);
  EXPECT_EQ(WorkBytes(palette, thumbnail.Target()), 9999u);
  EXPECT_LE(WorkBytes(direct, thumbnail.Target()), kWorkBytesMax);
  ASSERT_TRUE(fixture::DecodeInto(direct, thumbnail));
  ASSERT_TRUE(fixture::DecodeInto(palette, thumbnail));

  // A record that no accepted header gives asks for no more either, and is
  // not decoded.
  for (const std::int32_t width : {0, -1, kExtentLimit, INT32_MAX}) {
    DibHeader made = direct;
    made.width = width;
    for (const bool indexed : {false, true}) {
      made.indexed = indexed;
      EXPECT_LE(WorkBytes(made, thumbnail.Target()), kWorkBytesMax) << width;
      // The full maximum is supplied, so the refusal must come from the record and not from a
      // shortage of work memory.
      Bytes work(kWorkBytesMax, 0);
      const Bytes before = thumbnail.bytes;
      EXPECT_FALSE(NormalizeDib(made, thumbnail.Target(), work.data(), work.size())) << width;
      EXPECT_EQ(thumbnail.bytes, before);
    }
  }
}

TEST(NormalizeDib, WorkMemoryOneByteShortOrMissingIsRefusedAndNothingIsWritten) {
  for (const LayoutCase& c : LayoutCases()) {
    const fixture::OpenedEmblem opened(fixture::Emblem(c.bmp));
    ASSERT_TRUE(opened.ok());
    for (const TargetSize size : kTargetSizes) {
      SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(size.width) + " x " +
                   std::to_string(size.height));
      fixture::Rows24 rows = fixture::MakeRows(size.width, size.height, RowOrder::kTopDown, 0, 0x5A);
      const Bytes untouched = rows.bytes;
      const std::size_t need = WorkBytes(opened.dib(), rows.Target());
      if (need == 0) {
        // None needed: none need be given.
        EXPECT_TRUE(NormalizeDib(opened.dib(), rows.Target(), nullptr, 0));
        // Leaving here also keeps need - 1 below from wrapping round to a huge size when need is
        // 0.
        continue;
      }
      // One byte short, in a block of exactly that size, so that a write
      // past it is caught by the sanitizer as well.
      const Bytes canary(need - 1, 0xC3);
      fixture::ExactBlock shortWork(canary);
      EXPECT_FALSE(NormalizeDib(opened.dib(), rows.Target(), shortWork.data(), need - 1));
      EXPECT_EQ(Bytes(shortWork.data(), shortWork.data() + shortWork.size()), canary);
      // A null pointer is refused even when the stated size is right, so pointer and size are both
      // checked.
      EXPECT_FALSE(NormalizeDib(opened.dib(), rows.Target(), nullptr, need));
      EXPECT_FALSE(NormalizeDib(opened.dib(), rows.Target(), nullptr, 0));
      EXPECT_EQ(rows.bytes, untouched);
      // Exactly enough is enough.
      EXPECT_TRUE(fixture::DecodeInto(opened.dib(), rows));
      // Gives the checks above their weight: a successful decode does change these bytes, so
      // finding them untouched means that nothing was written.
      EXPECT_NE(rows.bytes, untouched);
    }
  }
}

TEST(HeaderSpan, CountsHeaderPaletteAndMasks) {
  // Three entries of 4 bytes behind the 40-byte header make 52. The stored count is used, not the
  // 16 entries a 4-bit depth could name.
  Bmp bmp = fixture::PaletteSizing(4, 1, 1, 3, 3);
  ExactBlock a(fixture::Dib(bmp));
  EXPECT_EQ(HeaderSpan(ReadDibFields(a.data())), 52u);
  // One byte below the smallest header that is understood. The span is then 0, which no valid
  // header can give, so a caller can tell the two apart.
  bmp.infoSize = 39;
  ExactBlock b(fixture::Dib(bmp));
  EXPECT_EQ(HeaderSpan(ReadDibFields(b.data())), 0u);
  // A longer header moves the palette with it: 108 + 12 = 120.
  bmp.infoSize = 108;
  ExactBlock v4(fixture::Dib(bmp));
  EXPECT_EQ(HeaderSpan(ReadDibFields(v4.data())), 120u);  // biSize, not the fixed 40
  Bmp fields = fixture::Rgb24Picture(1, 1);
  fields.bitCount = 16;
  fields.compression = kBiBitFields;
  fields.masks = fixture::Masks(0xF800, 0x7E0, 0x1F);
  ExactBlock c(fixture::Dib(fields));
  EXPECT_EQ(HeaderSpan(ReadDibFields(c.data())), 52u);
  // Neither the count nor the sum wraps: the largest palette and masks.
  DibFields huge = ReadDibFields(a.data());
  huge.biClrUsed = 0xFFFFFFFFu;
  huge.biCompression = kBiBitFields;
  // The sum is 17179869232, so it has to be formed in 64 bits. In 32 bits it would wrap to a small
  // span that looks as if it fitted the data.
  EXPECT_EQ(HeaderSpan(huge), 40u + 4u * 0xFFFFFFFFull + 12u);
}

// ReadDibFields only reads and judges nothing: none of these values would make a usable picture,
// yet each must come back as stored. Most have bytes that differ from one another, so a wrong
// offset or byte order changes the result.
TEST(ReadDibFields, ReadsEachFieldAtItsOffset) {
  Bmp bmp;
  bmp.infoSize = 0x01020304;
  bmp.width = -2;
  // Written as a subtraction because the literal 0x80000000 is unsigned, and negating it would not
  // give a negative number.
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
  // Planes and bit count are unsigned: both values have their top bit set and would turn negative
  // if they were read as signed 16-bit numbers.
  EXPECT_EQ(f.biPlanes, 0xA1B2);
  EXPECT_EQ(f.biBitCount, 0xC3D4);
  EXPECT_EQ(f.biCompression, 0x35363552u);
  EXPECT_EQ(f.biSizeImage, 0xFFFFFFFEu);
  EXPECT_EQ(f.biClrUsed, 0x80000001u);
}

}  // namespace
