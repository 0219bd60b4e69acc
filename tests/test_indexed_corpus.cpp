// BMP Suite palette pictures: plain rows against a bit-by-bit reference,
// run-length files against the plain files that show the same picture, and
// every palette and run-length file of both suites loaded without a fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ebm/ebm.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bytes;
using fixture::Picture;

const std::string kCorpus = DADAZAVA_TEST_DATA_DIR;
const std::string kSmall = kCorpus + "/bmpsuite-small/";

// 24-bit rows, bottom row first, of a plain palette BMP file: each pixel
// picked out bit by bit, its colour from the palette, or black for an index
// the palette does not hold. The pixel array follows the palette (the file
// header's offset plays no part); rows are padded to 4 bytes.
Bytes ReferenceRows(const Bytes& bmp) {
  const Bytes h(bmp.begin() + 14, bmp.end());
  const auto width = static_cast<std::int32_t>(fixture::U32At(h, 4));
  const auto height = static_cast<std::int32_t>(fixture::U32At(h, 8));
  const int bits = fixture::U16At(h, 14);
  const int rows = height < 0 ? -height : height;
  const std::uint32_t used = fixture::U32At(h, 32);
  const std::uint32_t entries = used == 0 ? (1u << bits) : used;
  const std::uint32_t usable = entries < (1u << bits) ? entries : (1u << bits);
  const std::size_t start = 40 + 4 * static_cast<std::size_t>(entries);
  const std::size_t stride = ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
  return fixture::PlainRows(width, rows, 24, [&](int x, int y) -> std::uint32_t {
    const int stored = height < 0 ? rows - 1 - y : y;
    const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
    const std::uint8_t byte = h[start + static_cast<std::size_t>(stored) * stride + bit / 8];
    const std::uint32_t index = (static_cast<std::uint32_t>(byte) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    if (index >= usable) {
      return 0;
    }
    const std::size_t e = 40 + 4 * static_cast<std::size_t>(index);
    return fixture::U32At(h, e) & 0xFFFFFF;  // blue, green, red, reserved
  });
}

TEST(IndexedCorpus, PlainPalettePicturesMatchTheBitByBitReference) {
  const char* const names[] = {
      "g/pal1.ebm",   "g/pal1bg.ebm",      "g/pal1wb.ebm",      "g/pal4.ebm",
      "g/pal4gs.ebm", "g/pal8.ebm",        "g/pal8-0.ebm",      "g/pal8gs.ebm",
      "g/pal8nonsquare.ebm", "g/pal8topdown.ebm", "g/pal8w124.ebm", "g/pal8w125.ebm",
      "g/pal8w126.ebm", "q/pal1p1.ebm",    "q/pal2.ebm",        "q/pal2color.ebm",
      "q/pal8oversizepal.ebm", "b/pal8badindex.ebm"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Bytes bmp = fixture::Inflate(fixture::ReadFileBytes(kSmall + name), ebm::kEmblemWindow);
    ASSERT_GT(bmp.size(), 54u);
    ASSERT_EQ(fixture::U32At(bmp, 14), 40u);
    const Picture p = fixture::DecodeFile(kSmall + name);
    ASSERT_EQ(p.result, kResultSuccess);
    EXPECT_EQ(p.pixels, ReferenceRows(bmp));
  }
}

TEST(IndexedCorpus, RunLengthPicturesEqualTheirPlainTwins) {
  const struct {
    const char* stream;
    const char* plain;
  } pairs[] = {{"g/pal8rle.ebm", "g/pal8.ebm"},
               {"g/pal4rle.ebm", "g/pal4.ebm"},
               {"g/pal8topdown.ebm", "g/pal8.ebm"}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.stream);
    const Picture stream = fixture::DecodeFile(kSmall + pair.stream);
    const Picture plain = fixture::DecodeFile(kSmall + pair.plain);
    ASSERT_EQ(stream.result, kResultSuccess);
    ASSERT_EQ(plain.result, kResultSuccess);
    EXPECT_EQ(stream.header, plain.header);
    EXPECT_EQ(stream.pixels, plain.pixels);
  }
}

TEST(IndexedCorpus, SkippedAndCutRunLengthPicturesShowPaletteEntryZeroWhereNothingIsDrawn) {
  // Deltas and an early end of bitmap leave pixels at index 0; everything
  // drawn agrees with the complete picture.
  const struct {
    const char* stream;
    const char* whole;
    int paletteBits;
  } pairs[] = {{"q/pal8rletrns.ebm", "g/pal8rle.ebm", 8},
               {"q/pal8rlecut.ebm", "g/pal8rle.ebm", 8},
               {"q/pal4rletrns.ebm", "g/pal4rle.ebm", 4},
               {"q/pal4rlecut.ebm", "g/pal4rle.ebm", 4}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.stream);
    const Bytes bmp = fixture::Inflate(fixture::ReadFileBytes(kSmall + pair.stream), ebm::kEmblemWindow);
    ASSERT_GT(bmp.size(), 58u);
    const std::uint32_t entry0 = fixture::U32At(bmp, 54) & 0xFFFFFF;  // palette entry 0
    const Picture p = fixture::DecodeFile(kSmall + pair.stream);
    const Picture whole = fixture::DecodeFile(kSmall + pair.whole);
    ASSERT_EQ(p.result, kResultSuccess);
    ASSERT_EQ(whole.result, kResultSuccess);
    ASSERT_EQ(p.pixels.size(), whole.pixels.size());
    int blank = 0;
    int drawn = 0;
    for (int y = 0; y < p.Height(); ++y) {
      for (int x = 0; x < p.Width(); ++x) {
        const std::uint32_t got = p.At(x, y);
        if (got == entry0 && whole.At(x, y) != entry0) {
          ++blank;
        } else {
          ++drawn;
          ASSERT_EQ(got, whole.At(x, y)) << x << "," << y;
        }
      }
    }
    EXPECT_GT(blank, 0) << "some pixels are skipped in this file";
    EXPECT_GT(drawn, p.Width() * p.Height() / 4) << "most of the picture is drawn";
  }
}

// Every palette and run-length file of both suites, under the sanitizer in
// the asan build: loaded or refused with a result code, never a fault.
TEST(IndexedCorpus, EveryPaletteAndRunLengthFileLoadsOrIsRefused) {
  int seen = 0;
  int loaded = 0;
  for (const char* suite : {"/bmpsuite", "/bmpsuite-small"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kCorpus + suite)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".ebm" ||
          (name.find("pal") == std::string::npos && name.find("rle") == std::string::npos)) {
        continue;
      }
      SCOPED_TRACE(entry.path().string());
      ++seen;
      const Picture p = fixture::DecodeFile(entry.path().string());
      EXPECT_TRUE(p.result == kResultSuccess || p.result == kResultUnknownFormat || p.result == kResultBrokenData) << p.result;
      if (p.result == kResultSuccess) {
        ++loaded;
        EXPECT_EQ(p.pixels.size(), static_cast<std::size_t>(p.SizeImage()));
      }
    }
  }
  EXPECT_GT(seen, 50);
  EXPECT_GT(loaded, 20);
}

}  // namespace
