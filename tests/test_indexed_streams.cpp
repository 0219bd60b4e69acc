// Run-length palette pictures: the BI_RLE8 stream (8-bit), the BI_RLE4
// stream (4-bit) and the one-bit run-length stream (1-bit, compression 2).
// Tables of stream bytes in, index rows out, checked byte for byte through
// the core in both row orders with a palette in which every entry is a
// colour of its own (so that each pixel's colour names its index); whole
// pictures through GetPicture; and every stream cut short at every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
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

using Kind = fixture::RunLength;
using fixture::BitCountOf;
using fixture::CompressionOf;

std::vector<std::uint32_t> Colours(int count) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(static_cast<std::uint32_t>(0x203041 + i * 0x030507) & 0xFFFFFFu);  // low bytes differ
  }
  return out;
}

// A DIB holding `stream` as its pixel data, with a full palette and a
// biSizeImage that covers the stream (at least 1, so that the extent test
// never falls back to the unpacked size).
Bmp StreamPicture(Kind kind, int width, int height, const Bytes& stream) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = static_cast<std::uint16_t>(BitCountOf(kind));
  bmp.compression = CompressionOf(kind);
  bmp.palette = fixture::Palette(Colours(1 << BitCountOf(kind)));
  bmp.pixels = stream;
  bmp.sizeImage = stream.empty() ? 1u : static_cast<std::uint32_t>(stream.size());
  return bmp;
}

// The 24-bit rows that the core decodes from the first `length` bytes of
// `dib`, handed over in a block of exactly that size so that a read at or
// past its end is caught by the sanitizer. Rows come bottom row first, each
// padded with zeros to a multiple of 4 bytes.
struct Decoded {
  bool refused = true;
  Bytes rows;
};

Decoded Normalize(const Bytes& dib, std::size_t length) {
  Decoded out;
  const fixture::CoreDecode d = fixture::DecodeDib(dib, length);
  if (d.refusal.kind != RefusalKind::kNone || !d.decoded) {
    return out;
  }
  out.refused = false;
  out.rows = d.rows.bytes;
  return out;
}

Decoded Normalize(const Bytes& dib) { return Normalize(dib, dib.size()); }

// 0xRRGGBB of the three bytes at `at`.
std::uint32_t ColourAt(const Bytes& rows, std::size_t at) {
  return static_cast<std::uint32_t>(rows.at(at)) | static_cast<std::uint32_t>(rows.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(rows.at(at + 2)) << 16;
}

// Index rows in stream order (row 0 first stored) in the colours of the
// kind's palette, laid out as the core writes them: bottom-up, turned over
// for a top-down source, with zero padding out to the stride.
Bytes Canonical(Kind kind, const std::vector<Bytes>& streamRows, bool topDown) {
  const std::size_t rows = streamRows.size();
  std::vector<std::vector<int>> fromBottom(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const Bytes& row = streamRows[topDown ? rows - 1 - r : r];
    fromBottom[r].assign(row.begin(), row.end());
  }
  return fixture::PaletteRows(fromBottom, Colours(1 << BitCountOf(kind)));
}

// ------------------------------------------------------------ code tables

struct StreamCase {
  const char* name;
  Kind kind;
  int width;
  Bytes stream;
  std::vector<Bytes> rows;  // expected indices, stream row 0 first

  friend std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.name; }
};

// Bytes called EE below are never acted on: a decoder that reads them as a
// code, or writes them as pixels, shows it. Every stream starts at an even
// offset from the header (the pixel data start a multiple of 4 from it).
const StreamCase kStreamCases[] = {
    // -------- BI_RLE8
    {"Rle8RunPastTheRowIsCutAndTheNextCodeFollowsItsValue", Kind::kRle8, 8,
     {4, 1, 10, 7, 0, 0, 3, 2, 0, 1},
     {{1, 1, 1, 1, 7, 7, 7, 7}, {2, 2, 2, 0, 0, 0, 0, 0}}},
    {"Rle8OddAbsoluteRunSkipsOneByte", Kind::kRle8, 8,
     {0, 3, 5, 6, 7, 0xEE, 2, 9, 0, 1},
     {{5, 6, 7, 9, 9, 0, 0, 0}}},
    {"Rle8EvenAbsoluteRunSkipsNothing", Kind::kRle8, 8,
     {0, 4, 1, 2, 3, 4, 2, 9, 0, 1},
     {{1, 2, 3, 4, 9, 9, 0, 0}}},
    {"Rle8AbsoluteRunPastTheRowConsumesAllItsBytes", Kind::kRle8, 4,
     {0, 5, 1, 2, 3, 4, 0xEE, 0xEE, 0, 0, 1, 8, 0, 1},
     {{1, 2, 3, 4}, {8, 0, 0, 0}}},
    {"Rle8AbsoluteRunAfterAColumnGoesOn", Kind::kRle8, 6,
     {2, 3, 0, 3, 4, 5, 6, 0xEE, 0, 1},
     {{3, 3, 4, 5, 6, 0}}},
    {"Rle8DeltaWithinTheRow", Kind::kRle8, 8,
     {1, 4, 0, 2, 3, 0, 2, 5, 0, 1},
     {{4, 0, 0, 0, 5, 5, 0, 0}}},
    {"Rle8DeltaToTheNextRowKeepsTheColumn", Kind::kRle8, 10,
     {3, 1, 0, 2, 5, 1, 2, 4, 0, 1},
     {{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 4, 4}}},
    {"Rle8DeltaAcrossTwoRows", Kind::kRle8, 4,
     {1, 1, 0, 2, 1, 2, 1, 3, 0, 1},
     {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 3, 0}}},
    {"Rle8DeltaPastTheRowEndDropsTheRestOfTheRow", Kind::kRle8, 8,
     {2, 1, 0, 2, 200, 0, 3, 5, 0, 0, 2, 6, 0, 1},
     {{1, 1, 0, 0, 0, 0, 0, 0}, {6, 6, 0, 0, 0, 0, 0, 0}}},
    {"Rle8DeltaPastTheLastRowEndsDecoding", Kind::kRle8, 4,
     {0, 0, 1, 2, 0, 2, 1, 5, 2, 3},
     {{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}}},
    {"Rle8DeltaInTheLastRowWithoutMovingGoesOn", Kind::kRle8, 6,
     {0, 0, 1, 2, 0, 2, 2, 0, 1, 3, 0, 1},
     {{0, 0, 0, 0, 0, 0}, {2, 0, 0, 3, 0, 0}}},
    {"Rle8EndOfLineInTheLastRowEndsDecoding", Kind::kRle8, 4,
     {1, 1, 0, 0, 1, 2, 0, 0, 1, 3},
     {{1, 0, 0, 0}, {2, 0, 0, 0}}},
    {"Rle8EndOfBitmapFirstLeavesEverythingZero", Kind::kRle8, 4,
     {0, 1, 4, 5, 0, 0, 4, 5},
     {{0, 0, 0, 0}, {0, 0, 0, 0}}},
    {"Rle8EndOfBitmapLeavesTheRestZero", Kind::kRle8, 4,
     {2, 5, 0, 1, 2, 6},
     {{5, 5, 0, 0}, {0, 0, 0, 0}}},
    {"Rle8EndOfLineLeavesTheRestOfItsRowZero", Kind::kRle8, 4,
     {1, 9, 0, 0, 4, 8},
     {{9, 0, 0, 0}, {8, 8, 8, 8}}},
    {"Rle8IndicesAreStoredAsGiven", Kind::kRle8, 3,
     {1, 255, 0, 3, 200, 128, 1, 0},
     {{255, 200, 128}}},
    {"Rle8StreamWithoutEndCodeStopsAtTheEndOfTheData", Kind::kRle8, 4,
     {2, 5, 0, 0, 1, 6},
     {{5, 5, 0, 0}, {6, 0, 0, 0}}},
    // Rows wider than eight pixels, where runs go out in blocks: what a
    // short run's block covers past it is still index 0 after a delta or
    // the end of the line, and runs reach the row's last pixel exactly.
    {"Rle8ShortRunsInAWideRowLeaveNothingBehindThem", Kind::kRle8, 13,
     {2, 5, 0, 2, 3, 0, 1, 6, 0, 0, 13, 7, 0, 1},
     {{5, 5, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}}},
    {"Rle8RunsAndAbsoluteRunsToTheEndOfAWideRow", Kind::kRle8, 11,
     {9, 1, 2, 2, 0, 0, 10, 3, 5, 4, 0, 0, 0, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xEE, 0, 1},
     {{1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},

    // -------- BI_RLE4
    {"Rle4OddRunEndsOnAHighNibble", Kind::kRle4, 8,
     {5, 0x12, 0, 1},
     {{1, 2, 1, 2, 1, 0, 0, 0}}},
    {"Rle4RunPastTheRowIsCut", Kind::kRle4, 3,
     {7, 0xAB, 0, 0, 1, 0xC0, 0, 1},
     {{10, 11, 10}, {12, 0, 0}}},
    {"Rle4OddAbsoluteRunOfFiveSkipsOneByte", Kind::kRle4, 8,
     {0, 5, 0x12, 0x34, 0x5F, 0xEE, 2, 0x77, 0, 1},
     {{1, 2, 3, 4, 5, 7, 7, 0}}},
    {"Rle4AbsoluteRunOfThreeIgnoresTheLastLowNibbleAndSkipsNothing", Kind::kRle4, 8,
     {0, 3, 0x12, 0x3F, 2, 0x77, 0, 1},
     {{1, 2, 3, 7, 7, 0, 0, 0}}},
    {"Rle4AbsoluteRunPastTheRowConsumesAllItsBytes", Kind::kRle4, 3,
     {0, 6, 0x12, 0x34, 0x56, 0xEE, 0, 0, 1, 0x90, 0, 1},
     {{1, 2, 3}, {9, 0, 0}}},
    {"Rle4DeltaWithinAndAcrossRows", Kind::kRle4, 6,
     {1, 0x10, 0, 2, 2, 0, 1, 0x20, 0, 2, 0, 1, 2, 0x34, 0, 1},
     {{1, 0, 0, 2, 0, 0}, {0, 0, 0, 0, 3, 4}}},
    {"Rle4DeltaPastTheLastRowStopsThereAndGoesOn", Kind::kRle4, 4,
     {0, 0, 1, 0x20, 0, 2, 1, 5, 2, 0x33, 0, 1},
     {{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 3, 3}}},
    {"Rle4DeltaPastTheLastRowFromTheLastRowGoesOn", Kind::kRle4, 4,
     {0, 0, 0, 2, 1, 9, 1, 0x50, 0, 1},
     {{0, 0, 0, 0}, {0, 5, 0, 0}}},
    {"Rle4DeltaPastTheRowEnd", Kind::kRle4, 4,
     {0, 2, 255, 1, 1, 0x80, 0, 1},
     {{0, 0, 0, 0}, {0, 0, 0, 0}}},
    {"Rle4EndOfLineInTheLastRowEndsDecoding", Kind::kRle4, 4,
     {1, 0x10, 0, 0, 1, 0x20, 0, 0, 1, 0x30},
     {{1, 0, 0, 0}, {2, 0, 0, 0}}},
    {"Rle4EndOfBitmapFirstLeavesEverythingZero", Kind::kRle4, 4,
     {0, 1, 4, 0x55},
     {{0, 0, 0, 0}}},
    {"Rle4ShortRunsInAWideRowLeaveNothingBehindThem", Kind::kRle4, 17,
     {3, 0x12, 0, 2, 4, 0, 2, 0x34, 0, 0, 17, 0x56, 0, 1},
     {{1, 2, 1, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5}}},
    {"Rle4AbsoluteRunsInAWideRow", Kind::kRle4, 9,
     {0, 9, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xEE, 0, 0, 0, 4, 0xBC, 0xDE, 0, 1},
     {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 0, 0, 0, 0, 0}}},
    {"Rle4DeltaAcrossRowsInAWideRow", Kind::kRle4, 12,
     {5, 0x12, 0, 2, 1, 1, 3, 0x34, 0, 1},
     {{1, 2, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 3, 4, 3, 0, 0, 0}}},

    // -------- one-bit stream (1-bit, compression 2)
    {"Rle1LoneTwoFiftyFivesThenARunAndEndOfLine", Kind::kRle1, 4,
     {255, 255, 2, 0x01, 0, 0, 254, 0x10, 0, 0},
     {{0, 1, 0, 0}, {1, 0, 1, 0}}},
    {"Rle1PixelsAreBitsFourAndZero", Kind::kRle1, 6,
     {6, 0xEF},  // 1110 1111: bit 4 is 0, bit 0 is 1
     {{0, 1, 0, 1, 0, 1}}},
    {"Rle1ZeroOneIsAnAbsoluteRunOfOne", Kind::kRle1, 4,
     {0, 1, 0x30, 0xEE, 1, 0x10},
     {{1, 1, 0, 0}}},
    {"Rle1ZeroTwoIsAnAbsoluteRunOfTwo", Kind::kRle1, 4,
     {0, 2, 0x23, 0xEE, 1, 0x10},
     {{0, 1, 1, 0}}},
    {"Rle1EvenAbsoluteRunSkipsNothing", Kind::kRle1, 6,
     {0, 4, 0x10, 0x01, 1, 0x10},
     {{1, 0, 0, 1, 1, 0}}},
    {"Rle1LoneTwoFiftyFiveShiftsTheSkipAfterAnAbsoluteRun", Kind::kRle1, 4,
     // 255 at offset 0; the run's code at 1-2 and its bytes at 3-4 leave the
     // read position at 5, odd, so the byte at 5 is skipped.
     {255, 0, 3, 0x10, 0x10, 0xEE, 1, 0x10},
     {{1, 0, 1, 1}}},
    {"Rle1LoneTwoFiftyFiveBeforeARunOfOneByteCancelsItsSkip", Kind::kRle1, 4,
     // Without the 255 this run would end on an odd offset and skip a byte;
     // with it, the run ends at offset 4 and the next code follows at once.
     {255, 0, 1, 0x10, 1, 0x10},
     {{1, 1, 0, 0}}},
    {"Rle1RunPastTheRowIsCut", Kind::kRle1, 3,
     {254, 0x11, 0, 0, 1, 0x10},
     {{1, 1, 1}, {1, 0, 0}}},
    {"Rle1AbsoluteRunPastTheRowConsumesAllItsBytes", Kind::kRle1, 2,
     {0, 5, 0x11, 0x11, 0x11, 0xEE, 0, 0, 1, 0x10},
     {{1, 1}, {1, 0}}},
    {"Rle1EndOfLineInTheLastRowEndsDecoding", Kind::kRle1, 2,
     {1, 0x10, 0, 0, 1, 0x10, 0, 0, 2, 0x11},
     {{1, 0}, {1, 0}}},
    {"Rle1StreamEndsAtTheEndOfTheData", Kind::kRle1, 4,
     {2, 0x11, 0, 0, 255, 1, 0x10},
     {{1, 1, 0, 0}, {1, 0, 0, 0}}},
    {"Rle1RunsAndAbsoluteRunsInAWideRow", Kind::kRle1, 10,
     {3, 0x11, 0, 0, 10, 0x10, 0, 0, 0, 9, 0x10, 0x01, 0x11, 0x00, 0x10, 0xEE},
     {{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 0, 1, 1, 1, 0, 0, 1, 0}}},
    // Rows more than eight pixels wider than where they end: a row left
    // after a short run, an empty row, one left after an absolute run of
    // three, then a run across the whole row.
    {"Rle1RowsEndingEarlyInAWideRowAreIndexZeroToTheirEnd", Kind::kRle1, 17,
     {3, 0x10, 0, 0, 0, 0, 0, 3, 0x11, 0x10, 0, 0, 17, 0x11},
     {{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}},
};

class StreamCodes : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamCodes, GiveTheirIndexRowsInBothRowOrders) {
  const StreamCase& c = GetParam();
  const int rows = static_cast<int>(c.rows.size());
  for (const bool topDown : {false, true}) {
    const Bmp bmp = StreamPicture(c.kind, c.width, topDown ? -rows : rows, c.stream);
    const Decoded got = Normalize(fixture::Dib(bmp));
    ASSERT_FALSE(got.refused);
    EXPECT_EQ(got.rows, Canonical(c.kind, c.rows, topDown)) << (topDown ? "top-down" : "bottom-up");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamCodes, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

// Cut after every byte, each table stream still loads, and each pixel is
// either what the whole stream gives or still blank (palette entry 0): no
// code is acted on past the end, and none of its missing bytes is read (the
// block is exact).
TEST_P(StreamCodes, CutAfterAnyByteKeepsOnlyWhatTheBytesGive) {
  const StreamCase& c = GetParam();
  const int rows = static_cast<int>(c.rows.size());
  Bmp bmp = StreamPicture(c.kind, c.width, rows, c.stream);
  bmp.sizeImage = 1;
  const Bytes dib = fixture::Dib(bmp);
  const Bytes whole = Canonical(c.kind, c.rows, false);
  const std::uint32_t blank = Colours(1)[0];
  const std::size_t pixelStart = dib.size() - c.stream.size();
  for (std::size_t present = 1; present < c.stream.size(); ++present) {
    const Decoded got = Normalize(dib, pixelStart + present);
    ASSERT_FALSE(got.refused) << present;
    ASSERT_EQ(got.rows.size(), whole.size());
    const std::size_t stride = whole.size() / c.rows.size();
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
      for (std::size_t x = 0; x < static_cast<std::size_t>(c.width); ++x) {
        const std::size_t at = row * stride + 3 * x;
        const std::uint32_t pixel = ColourAt(got.rows, at);
        const std::uint32_t want = ColourAt(whole, at);
        ASSERT_TRUE(pixel == blank || pixel == want)
            << "stream bytes present " << present << ", pixel " << x << " of row " << row << " from the bottom";
      }
      // The padding behind each row is never written.
      for (std::size_t at = row * stride + 3 * static_cast<std::size_t>(c.width); at < (row + 1) * stride; ++at) {
        ASSERT_EQ(got.rows[at], 0) << present;
      }
    }
  }
}

// Cuts inside one code, each with its exact outcome.
struct CutCase {
  const char* name;
  Kind kind;
  int width;
  Bytes stream;  // all of it is present; the data end right after it
  std::vector<Bytes> rows;

  friend std::ostream& operator<<(std::ostream& os, const CutCase& c) { return os << c.name; }
};

const CutCase kCutCases[] = {
    {"Rle8CountByteWithoutItsValue", Kind::kRle8, 4, {2, 5, 3}, {{5, 5, 0, 0}}},
    {"Rle8AbsoluteRunKeepsThePixelsBeforeTheEnd", Kind::kRle8, 6, {1, 9, 0, 5, 1, 2, 3},
     {{9, 1, 2, 3, 0, 0}}},
    {"Rle8AbsoluteRunWithoutItsPixels", Kind::kRle8, 4, {1, 9, 0, 5}, {{9, 0, 0, 0}}},
    {"Rle8DeltaWithoutItsDy", Kind::kRle8, 4, {1, 9, 0, 2, 1}, {{9, 0, 0, 0}, {0, 0, 0, 0}}},
    {"Rle8EndOfLineCode", Kind::kRle8, 4, {1, 9, 0}, {{9, 0, 0, 0}}},
    {"Rle4AbsoluteRunKeepsTheNibblesBeforeTheEnd", Kind::kRle4, 8, {0, 7, 0x12, 0x34},
     {{1, 2, 3, 4, 0, 0, 0, 0}}},
    {"Rle4DeltaWithoutItsDx", Kind::kRle4, 4, {1, 0x90, 0, 2}, {{9, 0, 0, 0}}},
    {"Rle1LoneTwoFiftyFiveAtTheEnd", Kind::kRle1, 4, {1, 0x10, 255}, {{1, 0, 0, 0}}},
    {"Rle1AbsoluteRunKeepsTheBitsBeforeTheEnd", Kind::kRle1, 6, {0, 5, 0x11, 0x01},
     {{1, 1, 0, 1, 0, 0}}},
    {"Rle1CountByteWithoutItsValue", Kind::kRle1, 4, {255, 1, 0x10, 3}, {{1, 0, 0, 0}}},
};

class StreamsCutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(StreamsCutShort, StopAtTheEndOfTheData) {
  const CutCase& c = GetParam();
  const Bmp bmp = StreamPicture(c.kind, c.width, static_cast<int>(c.rows.size()), c.stream);
  const Decoded got = Normalize(fixture::Dib(bmp));
  ASSERT_FALSE(got.refused);
  EXPECT_EQ(got.rows, Canonical(c.kind, c.rows, false));
}

INSTANTIATE_TEST_SUITE_P(Table, StreamsCutShort, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

// --------------------------------------------------- whole pictures

int IndexAt(int x, int row, Kind kind) {
  return (x * 7 + row * 3 + (x / 3) * row) % (1 << BitCountOf(kind));
}

// Test pictures that use most codes: even rows as absolute pixels (the
// one-bit stream also uses its absolute runs of 1 and 2), odd rows as runs
// (of one index at 8 bits, of two alternating ones at 4 and 1); in the
// one-bit stream a lone 255 opens every row r with r % 3 == 1, which shifts
// the offsets of what follows. The padding and the one-bit stream's unread
// bits are 0xEE, to show that they are ignored.
Bytes Encode(Kind kind, int width, int rows) {
  fixture::RunLengthWriter out(kind, 0xEE);
  for (int r = 0; r < rows; ++r) {
    std::vector<int> px;
    for (int x = 0; x < width; ++x) px.push_back(IndexAt(x, r, kind));
    if (kind == Kind::kRle1 && r % 3 == 1) out.LoneSkip();
    const bool absolute = r % 2 == 0 && (kind == Kind::kRle1 || width >= 3);
    if (absolute) {
      out.Absolute(px);
    } else if (kind == Kind::kRle8) {
      for (std::size_t x = 0; x < px.size();) {
        std::size_t n = 1;
        while (x + n < px.size() && px[x + n] == px[x]) ++n;
        out.Run(static_cast<int>(n), px[x]);
        x += n;
      }
    } else {
      for (std::size_t x = 0; x < px.size(); x += 2) {
        const bool pair = x + 1 < px.size();
        out.Run(pair ? 2 : 1, px[x], pair ? px[x + 1] : 0);
      }
    }
    if (r + 1 < rows) {
      out.EndOfLine();
    } else if (kind != Kind::kRle1) {
      out.EndOfPicture();
    }
  }
  return out.bytes();
}

class StreamPictures : public ::testing::TestWithParam<std::tuple<Kind, int, int>> {};

TEST_P(StreamPictures, ComeOutInTheirPaletteColours) {
  const auto [kind, width, height] = GetParam();
  const int rows = height < 0 ? -height : height;
  const Bytes stream = Encode(kind, width, rows);
  const Picture p = fixture::DecodeMemory(fixture::Emblem(StreamPicture(kind, width, height, stream)));
  ASSERT_EQ(p.result, kResultSuccess);
  ASSERT_EQ(p.Width(), width);
  ASSERT_EQ(p.Height(), rows);
  const std::vector<std::uint32_t> colours = Colours(1 << BitCountOf(kind));
  for (int stored = 0; stored < rows; ++stored) {
    const int fromBottom = height < 0 ? rows - 1 - stored : stored;
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(p.At(x, fromBottom), colours[static_cast<std::size_t>(IndexAt(x, stored, kind))])
          << "x " << x << " stored row " << stored;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KindsWidthsOrders, StreamPictures,
                         ::testing::Combine(::testing::Values(Kind::kRle8, Kind::kRle4, Kind::kRle1),
                                            ::testing::Values(1, 2, 3, 4, 5, 6, 7, 24),
                                            ::testing::Values(5, -5)));

TEST(StreamPictures, DeltaMovesUpABottomUpPictureAndDownATopDownOne) {
  // Row 0 gets index 1 at column 0; a delta of one row then puts index 2 in
  // stream row 1: above row 0 when bottom-up, below it when top-down.
  const Bytes stream = {1, 1, 0, 2, 0, 1, 1, 2, 0, 1};
  const std::vector<std::uint32_t> colours = Colours(256);
  const Picture up = fixture::DecodeMemory(fixture::Emblem(StreamPicture(Kind::kRle8, 2, 2, stream)));
  ASSERT_EQ(up.result, kResultSuccess);
  EXPECT_EQ(up.At(0, 0), colours[1]);
  EXPECT_EQ(up.At(1, 1), colours[2]);
  const Picture down = fixture::DecodeMemory(fixture::Emblem(StreamPicture(Kind::kRle8, 2, -2, stream)));
  ASSERT_EQ(down.result, kResultSuccess);
  EXPECT_EQ(down.At(0, 1), colours[1]);
  EXPECT_EQ(down.At(1, 0), colours[2]);
  EXPECT_EQ(down.At(0, 0), colours[0]);
}

TEST(StreamPictures, StreamWithoutEndCodeLoadsFromAnEmblem) {
  // biSizeImage covers only the two bytes that are there.
  const Picture p = fixture::DecodeMemory(fixture::Emblem(StreamPicture(Kind::kRle4, 4, 3, {3, 0x12})));
  ASSERT_EQ(p.result, kResultSuccess);
  const std::vector<std::uint32_t> colours = Colours(16);
  EXPECT_EQ(p.At(0, 0), colours[1]);
  EXPECT_EQ(p.At(1, 0), colours[2]);
  EXPECT_EQ(p.At(2, 0), colours[1]);
  EXPECT_EQ(p.At(3, 0), colours[0]);
  EXPECT_EQ(p.At(0, 2), colours[0]);
}

}  // namespace
