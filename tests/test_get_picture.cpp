// GetPicture end to end: sources, signature, inflation, result codes and
// the two blocks handed to the viewer.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bmp;
using fixture::Bytes;
using fixture::Picture;

// The sign of the height is the row order: negative means the rows are stored top-down. The tests
// pass it straight through, so a caller that needs a row count has to drop the sign first.
Bmp Rgb24(int width, int height) { return fixture::PlainPicture(width, height, 24, {}, fixture::Gradient); }

// Expected 24-bit rows: stored row r of a bottom-up source is row r from the
// bottom; a top-down source is turned over.
Bytes ExpectedRows(int width, int height) {
  const int rows = height < 0 ? -height : height;
  return fixture::PlainRows(width, rows, 24, [&](int x, int y) {
    // The decoded rows run bottom to top whatever the source order. For height -4, output row 0
    // therefore comes from stored row 3 and output row 3 from stored row 0.
    return fixture::Gradient(x, height < 0 ? rows - 1 - y : y);
  });
}

// The header block: the core's one information header for the picture,
// with no resolution.
void ExpectHeaderBlock(const Picture& p, int width, int height) {
  // In a helper a failed ASSERT leaves only the helper, so the calling test still goes on to its
  // own pixel checks.
  ASSERT_EQ(p.header.size(), 40u);
  Bytes expected;
  fixture::PutU32(expected, 40);
  fixture::PutU32(expected, static_cast<std::uint32_t>(width));
  fixture::PutU32(expected, static_cast<std::uint32_t>(height));
  fixture::PutU16(expected, 1);
  fixture::PutU16(expected, 24);
  fixture::PutU32(expected, 0);
  fixture::PutU32(expected, static_cast<std::uint32_t>(ebm::PictureBytes(ebm::PixelFormat::kBgr24, width, height)));
  // The fields put so far take 24 bytes. The 16 added here are four 32-bit fields that must be
  // zero: the two resolutions and the two colour counts.
  expected.resize(40, 0);
  EXPECT_EQ(p.header, expected);
  // The same header is checked a second time against the core's own writer, so the bytes spelled
  // out above and WriteInfoHeader cannot drift apart unnoticed.
  Bytes written(ebm::kInfoHeaderSize);
  ebm::WriteInfoHeader(written.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0);
  EXPECT_EQ(p.header, written);
}

class Rgb24Sizes : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Each size is a width and a signed height, decoded from memory, from a file of its own and from
// the middle of a larger file, all against the same rows.
TEST_P(Rgb24Sizes, DecodeByteExactFromMemoryAndFiles) {
  const auto [width, height] = GetParam();
  const Bytes emblem = fixture::Emblem(Rgb24(width, height));
  const int rows = height < 0 ? -height : height;
  const Bytes expected = ExpectedRows(width, height);

  const Picture fromMemory = fixture::DecodeMemory(emblem);
  ASSERT_EQ(fromMemory.result, kResultSuccess);
  // The header is checked with the row count, not the signed height: a 3 by -4 source must come
  // out with height 4, because its rows have been turned over.
  ExpectHeaderBlock(fromMemory, width, rows);
  EXPECT_EQ(fromMemory.pixels, expected);

  const fixture::TempFile atStart(emblem);
  const Picture fromFile = fixture::DecodeFile(atStart.path());
  ASSERT_EQ(fromFile.result, kResultSuccess);
  EXPECT_EQ(fromFile.pixels, expected);

  // Inside a larger file that does not itself start with the signature.
  Bytes larger(1000, 0xAB);
  // The emblem starts at byte 1000, right after the filler, and 300 foreign bytes follow it.
  // Reading at offset 1000 must find it, while offset 0 sees AB AB instead of the signature and is
  // refused.
  larger.insert(larger.end(), emblem.begin(), emblem.end());
  larger.insert(larger.end(), 300, 0xCD);
  const fixture::TempFile inside(larger);
  const Picture atOffset = fixture::DecodeFile(inside.path(), 1000);
  ASSERT_EQ(atOffset.result, kResultSuccess);
  EXPECT_EQ(atOffset.pixels, expected);
  EXPECT_EQ(fixture::DecodeFile(inside.path(), 0).result, kResultUnknownFormat);
}

// Widths 1 to 4 give row padding of 1, 2, 3 and 0 bytes.
INSTANTIATE_TEST_SUITE_P(WidthsAndOrders, Rgb24Sizes,
                         ::testing::Values(std::tuple{1, 1}, std::tuple{1, 3}, std::tuple{2, 3},
                                           std::tuple{3, 2}, std::tuple{4, 2}, std::tuple{5, 4},
                                           std::tuple{24, 24}, std::tuple{1, -3},
                                           std::tuple{2, -2}, std::tuple{3, -4},
                                           std::tuple{4, -1}, std::tuple{5, -3},
                                           std::tuple{24, -24}));

TEST(GetPicture, TopDownAndBottomUpOfTheSameRowsAgree) {
  Bmp up = Rgb24(7, 5);
  Bmp down = up;
  // Changing the sign alone would turn the picture upside down. The loop below reverses the stored
  // rows to make up for it, so both sources show the same picture.
  down.height = -5;
  // Store the rows of `down` in the opposite order.
  const auto stride = static_cast<std::size_t>(ebm::PlainRowsBytes(24, 7, 1));
  for (int r = 0; r < 5; ++r) {
    // Whole rows are copied, padding included: 7 pixels take 21 bytes, padded to 24. Row 4 of one
    // picture becomes row 0 of the other.
    std::memcpy(down.pixels.data() + stride * static_cast<std::size_t>(r),
                up.pixels.data() + stride * static_cast<std::size_t>(4 - r), stride);
  }
  const Picture a = fixture::DecodeMemory(fixture::Emblem(up));
  const Picture b = fixture::DecodeMemory(fixture::Emblem(down));
  ASSERT_EQ(a.result, kResultSuccess);
  EXPECT_EQ(a.header, b.header);
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(GetPicture, WidthFiveHasSixteenByteRowsEndingInZero) {
  const Picture p = fixture::DecodeMemory(fixture::Emblem(Rgb24(5, 2)));
  ASSERT_EQ(p.result, kResultSuccess);
  ASSERT_EQ(p.pixels.size(), 32u);
  // Five pixels fill bytes 0 to 14, so byte 15 is the padding of the first row and byte 31 that of
  // the second.
  EXPECT_EQ(p.pixels[15], 0);
  EXPECT_EQ(p.pixels[31], 0);
}

TEST(GetPicture, FileHeaderBytesAreNeverRead) {
  const Bytes file = fixture::BmpFile(Rgb24(3, 3));
  Bytes zeros = file;
  std::fill(zeros.begin(), zeros.begin() + 14, 0);
  Bytes junk = file;
  std::fill(junk.begin(), junk.begin() + 14, 0xEE);
  const Picture a = fixture::DecodeMemory(fixture::Compress(file));
  const Picture b = fixture::DecodeMemory(fixture::Compress(zeros));
  const Picture c = fixture::DecodeMemory(fixture::Compress(junk));
  // This check keeps the two comparisons below from passing merely because all three decodes
  // failed alike.
  ASSERT_EQ(a.result, kResultSuccess);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.pixels, c.pixels);
}

TEST(GetPicture, EightBitEmblemComesOutAtFullSizeWithoutAPaletteInTheHeader) {
  Bmp bmp;
  bmp.width = 24;
  bmp.height = 24;
  bmp.bitCount = 8;
  // The palette holds two entries instead of the 256 that 8 bits could address. The pixels use
  // index 0 only, so every one must show the first colour.
  bmp.clrUsed = 2;
  bmp.palette = fixture::Palette({0x123456, 0xABCDEF});
  bmp.pixels = fixture::PlainRows(24, 24, 8, [](int, int) { return 0; });
  const Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  ExpectHeaderBlock(p, 24, 24);
  // The output is 24-bit, so a row is 24 * 3 = 72 bytes, already a multiple of 4 and without
  // padding.
  ASSERT_EQ(p.pixels.size(), 24u * 72u);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      ASSERT_EQ(p.At(x, y), 0x123456u) << x << "," << y;
    }
  }
}

TEST(GetPicture, InflatedBmpOfExactlyTheWindowDecodesAndOneByteMoreIsBroken) {
  // 14 + 40 + pixels = 10000 with a 24-bit picture whose biSizeImage covers
  // its rows, then trailing bytes inside the BMP to reach the size.
  Bmp bmp = Rgb24(24, 24);  // 1728 pixel bytes
  Bytes file = fixture::BmpFile(bmp);
  // The file has 14 + 40 + 1728 = 1782 bytes, so 8218 filler bytes bring it to 10000.
  file.resize(ebm::kEmblemWindow, 0x5A);
  EXPECT_EQ(fixture::DecodeMemory(fixture::Compress(file)).result, kResultSuccess);
  // The limit tested here is on the inflated size. The filler compresses to very little, so the
  // source itself stays far below 10000 bytes.
  file.push_back(0x5A);
  EXPECT_EQ(fixture::DecodeMemory(fixture::Compress(file)).result, kResultBrokenData);
}

TEST(GetPicture, TrailingBytesAfterTheStreamAreIgnored) {
  Bytes emblem = fixture::Emblem(Rgb24(4, 4));
  const Picture clean = fixture::DecodeMemory(emblem);
  emblem.insert(emblem.end(), 500, 0x77);
  const Picture trailed = fixture::DecodeMemory(emblem);
  ASSERT_EQ(trailed.result, kResultSuccess);
  EXPECT_EQ(trailed.pixels, clean.pixels);
}

TEST(GetPicture, OnlyTheFirstTenThousandSourceBytesCount) {
  Bytes twice = fixture::Emblem(Rgb24(4, 4));
  // The real stream ends long before byte 10000; the rest of the 20000 bytes is filler that must
  // not matter.
  twice.resize(2 * ebm::kEmblemWindow, 0x11);
  EXPECT_EQ(fixture::DecodeMemory(twice).result, kResultSuccess);

  // A stream whose end lies past byte 10000.
  const Bytes file = fixture::BmpFile(Rgb24(4, 4));
  const Bytes stream = fixture::StreamEndingPastTheWindow(file);
  EXPECT_EQ(fixture::DecodeMemory(stream).result, kResultBrokenData);
  const fixture::TempFile onDisk(stream);
  EXPECT_EQ(fixture::DecodeFile(onDisk.path()).result, kResultBrokenData);
  // The same stream without the padding decodes, so the padding is what counts.
  Bytes unpadded{0x78, 0x9C};
  // The tail kept is the 102 bytes of the BMP plus 9, which fits a stored deflate block: 5 bytes
  // of block header before the data and 4 bytes of Adler-32 after it. The checksum covers inflated
  // bytes only, so it still holds with the padding gone.
  unpadded.insert(unpadded.end(), stream.end() - static_cast<std::ptrdiff_t>(file.size() + 9),
                  stream.end());
  EXPECT_EQ(fixture::DecodeMemory(unpadded).result, kResultSuccess);
}

TEST(GetPicture, DamagedAdlerTrailerIsBroken) {
  Bytes emblem = fixture::Emblem(Rgb24(2, 2));
  // The last byte belongs to the Adler-32 checksum, so the pixel data still inflates intact and
  // only the comparison of checksums can fail.
  emblem.back() ^= 0x01;
  EXPECT_EQ(fixture::DecodeMemory(emblem).result, kResultBrokenData);
}

// A length or offset that stands for the size of the case's source bytes.
constexpr LONG_PTR kSourceSize = -1000;

struct CodeCase {
  const char* name;
  Bytes source;  // memory source, or file contents when `file` is set
  LONG_PTR lengthOrOffset;  // or kSourceSize
  // The cases expect only the low three bits to choose the source, 0 for a file and 1 for memory:
  // 0x101 acts like 1 and 0x100 like 0.
  UINT flags;
  bool file;
  int expected;
};

class ResultCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodes, GiveTheirCodeAndLeaveTheOutputsAlone) {
  const CodeCase& c = GetParam();
  // The sentinel is not null, so a failing call that cleared the outputs would be noticed too. It
  // is never a real block and must not be freed.
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = sentinel;
  HLOCAL pixels = sentinel;
  int rc;
  const LONG_PTR arg = c.lengthOrOffset == kSourceSize ? static_cast<LONG_PTR>(c.source.size())
                                                 : c.lengthOrOffset;
  if (c.file) {
    // The temporary file has to outlive the call, so GetPicture runs inside this block.
    const fixture::TempFile f(c.source);
    rc = GetPicture(f.path().c_str(), arg, c.flags, &header, &pixels, nullptr, 0);
  } else {
    rc = GetPicture(reinterpret_cast<LPCSTR>(c.source.data()), arg, c.flags, &header, &pixels,
                    nullptr, 0);
  }
  EXPECT_EQ(rc, c.expected);
  // On success the two blocks belong to the caller, who frees them here.
  if (rc == kResultSuccess) {
    std::free(header);
    std::free(pixels);
  } else {
    EXPECT_EQ(header, sentinel);
    EXPECT_EQ(pixels, sentinel);
  }
}

Bytes Small() { return fixture::Emblem(Rgb24(2, 2)); }
// Only the two signature bytes are replaced; the deflate data behind them stays intact.
Bytes WithFirstBytes(std::uint8_t a, std::uint8_t b) {
  Bytes e = Small();
  e[0] = a;
  e[1] = b;
  return e;
}
// zlib writes 78 DA at level 9 and 78 01 at level 1. Both are valid streams, yet only 78 9C is
// accepted as the signature.
Bytes RecompressedWithLevel(int level) { return fixture::Compress(fixture::BmpFile(Rgb24(2, 2)), level); }

// The codes follow how far a source gets. Too few bytes or a wrong signature give the unknown
// format; once the signature matches, a failure to inflate or to parse the BMP is broken data.
// Thus memory of 78 9C 00 passes the length check and then fails as a stream. In
// corrupt_deflate_data the signature bytes are rewritten with their own values, and it is the
// length of 40 that cuts the stream short.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultCodes,
    ::testing::Values(
        CodeCase{"memory_ok", Small(), kSourceSize, 1, false, kResultSuccess},
        CodeCase{"file_ok", Small(), 0, 0, true, kResultSuccess},
        CodeCase{"memory_length_2", Small(), 2, 1, false, kResultUnknownFormat},
        CodeCase{"memory_length_0", Small(), 0, 1, false, kResultUnknownFormat},
        CodeCase{"memory_length_negative", Small(), -5, 1, false, kResultUnknownFormat},
        CodeCase{"memory_signature_then_nothing", Bytes{0x78, 0x9C, 0x00}, 3, 1, false, kResultBrokenData},
        CodeCase{"flags_2", Small(), kSourceSize, 2, false, kResultNotSupported},
        CodeCase{"flags_3", Small(), kSourceSize, 3, false, kResultNotSupported},
        CodeCase{"flags_7", Small(), kSourceSize, 7, false, kResultNotSupported},
        CodeCase{"flags_0x101_is_memory", Small(), kSourceSize, 0x101, false, kResultSuccess},
        CodeCase{"flags_0x100_is_file", Small(), 0, 0x100, true, kResultSuccess},
        CodeCase{"empty_file", Bytes{}, 0, 0, true, kResultUnknownFormat},
        CodeCase{"one_byte_file", Bytes{0x78}, 0, 0, true, kResultUnknownFormat},
        // Two bytes are too few to look at in memory, but from a file they
        // are a stream cut short.
        CodeCase{"file_of_the_signature_alone", Bytes{0x78, 0x9C}, 0, 0, true, kResultBrokenData},
        CodeCase{"memory_of_the_signature_alone", Bytes{0x78, 0x9C}, kSourceSize, 1, false, kResultUnknownFormat},
        CodeCase{"offset_at_end_of_file", Small(), kSourceSize, 0, true, kResultUnknownFormat},
        CodeCase{"offset_past_end_of_file", Small(), 100000, 0, true, kResultUnknownFormat},
        CodeCase{"negative_offset_reads_from_start", Small(), -7, 0, true, kResultSuccess},
        CodeCase{"signature_78_DA", RecompressedWithLevel(9), kSourceSize, 1, false, kResultUnknownFormat},
        CodeCase{"signature_78_01", RecompressedWithLevel(1), kSourceSize, 1, false, kResultUnknownFormat},
        CodeCase{"signature_wrong_first_byte", WithFirstBytes(0x79, 0x9C), kSourceSize, 1, false, kResultUnknownFormat},
        CodeCase{"corrupt_deflate_data", WithFirstBytes(0x78, 0x9C), 40, 1, false, kResultBrokenData},
        CodeCase{"not_a_bmp_inside", fixture::Compress(Bytes(100, 0)), kSourceSize, 1, false, kResultBrokenData},
        CodeCase{"fewer_than_14_bytes_inside", fixture::Compress(Bytes(10, 1)), kSourceSize, 1, false,
                 kResultBrokenData}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// A file that cannot be opened has its own code, unlike one that opens but has nothing at the
// offset, which counts as an unknown format.
TEST(GetPicture, MissingFileIsAReadError) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  EXPECT_EQ(GetPicture("/nonexistent/dir/emblem.ebm", 0, 0, &header, &pixels, nullptr, 0), kResultFileReadError);
  EXPECT_EQ(header, nullptr);
}

TEST(GetPicture, ShortMemorySourceIsNotRead) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  // A null source with a length below 3 must not be touched.
  EXPECT_EQ(GetPicture(nullptr, 2, 1, &header, &pixels, nullptr, 0), kResultUnknownFormat);
  // The length has to be compared as signed: taken as unsigned, -5 would be a huge length and the
  // null source would be read.
  EXPECT_EQ(GetPicture(nullptr, -5, 1, &header, &pixels, nullptr, 0), kResultUnknownFormat);
}

TEST(GetPicture, FlagsOtherThanFileOrMemoryAreRefusedBeforeReading) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  // These are all the values of the low three bits besides 0 and 1. The null source with a length
  // of 100 would fault if it were read before the flags are checked. The literal -1 pins the
  // number the viewer receives.
  for (UINT flags = 2; flags <= 7; ++flags) {
    EXPECT_EQ(GetPicture(nullptr, 100, flags, &header, &pixels, nullptr, 0), -1) << flags;
  }
}

}  // namespace
