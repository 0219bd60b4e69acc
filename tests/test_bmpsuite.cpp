// Every file of the BMP Suite emblems (bmpsuite/ and bmpsuite-small/ in
// tests/data/, the folder DADAZAVA_TEST_DATA_DIR names) through GetPicture,
// from memory and from the file: no fault, and the result code that the
// module's rules give.
//
// The rules, in the order they decide: a stream that does not end within the
// first 10000 bytes, or that inflates to more than 10000 bytes, gives 3; then
// the information header 14 bytes into the BMP is refused (3) when its extent
// (biSize, 4 bytes a palette entry, 12 mask bytes for compression 3, and
// biSizeImage or the computed rows) exceeds the inflated bytes, when biSize
// is not 40, biPlanes not 1, the width not 1 to 9999, the height not 1 to 9999
// in magnitude, or the bit count not 1, 2, 4, 8, 16, 24 or 32. Everything
// else decodes (0), whatever its compression value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "plugin/result_codes.h"
#include "winapi/portable_seam.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bytes;
using fixture::Picture;

// Crosses one table of expected result codes with two folders of emblem files and checks each
// pairing twice. kSuite holds a row for each file name with one code for each folder, and AllCases
// turns rows and folders into the parameters of the BmpSuite tests. The first test decodes an
// emblem from memory and from disk, compares the codes with the row, and checks a successful
// picture against the BMP inside the emblem. The second hands the same emblem, its BMP and its DIB
// to the fuzz harness. A plain test at the end compares the table with what the folders hold, so a
// new file needs a row in kSuite.
const std::string kCorpus = DADAZAVA_TEST_DATA_DIR;

// One row serves both folders, because they hold the same relative names. The two codes part
// mostly where size matters: 24-bit rows of 127 pixels take 381 bytes, padded to 384, so 64 rows
// need 24576 bytes and cannot fit in 10000, while 31 x 32 needs only 96 * 32 = 3072.
struct SuiteFile {
  // Written with forward slashes and ending in ".ebm": CaseName cuts the last four characters, and
  // the table test compares this text with the paths it finds.
  const char* name;  // below the set's folder
  int large;         // expected result in bmpsuite/ (127 x 64 pictures)
  int small;         // expected result in bmpsuite-small/ (about 31 x 32)
  // Shown only when a result differs from the expected code; no check depends on it.
  const char* why;
};

// Derived from the rules above and the headers the suite's README lists.
const SuiteFile kSuite[] = {
    // g/: good files
    {"g/pal1.ebm", kResultSuccess, kResultSuccess, "1-bit plain rows"},
    {"g/pal1bg.ebm", kResultSuccess, kResultSuccess, "1-bit plain rows"},
    {"g/pal1wb.ebm", kResultSuccess, kResultSuccess, "1-bit plain rows"},
    {"g/pal4.ebm", kResultSuccess, kResultSuccess, "4-bit plain rows"},
    {"g/pal4gs.ebm", kResultSuccess, kResultSuccess, "4-bit plain rows"},
    {"g/pal4rle.ebm", kResultSuccess, kResultSuccess, "BI_RLE4"},
    {"g/pal8-0.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows, biClrUsed 0"},
    {"g/pal8.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows"},
    {"g/pal8gs.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows"},
    {"g/pal8nonsquare.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows"},
    {"g/pal8os2.ebm", kResultBrokenData, kResultBrokenData, "12-byte core header: the fields read at the 40-byte offsets give an extent past the data"},
    {"g/pal8rle.ebm", kResultSuccess, kResultSuccess, "BI_RLE8"},
    {"g/pal8topdown.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows, top-down"},
    {"g/pal8v4.ebm", kResultBrokenData, kResultBrokenData, "biSize 108"},
    {"g/pal8v5.ebm", kResultBrokenData, kResultBrokenData, "biSize 124"},
    {"g/pal8w124.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows"},
    {"g/pal8w125.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows"},
    {"g/pal8w126.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows"},
    {"g/rgb16-565.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes"},
    {"g/rgb16-565pal.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes"},
    {"g/rgb16.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes"},
    {"g/rgb16bfdef.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes"},
    {"g/rgb24.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"g/rgb24pal.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"g/rgb32.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"g/rgb32bf.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"g/rgb32bfdef.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    // q/: questionable files
    {"q/pal1huffmsb.ebm", kResultBrokenData, kResultBrokenData, "biSize 64 (OS/2 2.x): header span 64 + palette + 12 mask bytes past the data"},
    {"q/pal1p1.ebm", kResultSuccess, kResultSuccess, "1-bit plain rows, one palette entry"},
    {"q/pal2.ebm", kResultSuccess, kResultSuccess, "2-bit plain rows pass validation"},
    {"q/pal2color.ebm", kResultSuccess, kResultSuccess, "2-bit plain rows pass validation"},
    {"q/pal4rlecut.ebm", kResultSuccess, kResultSuccess, "BI_RLE4"},
    {"q/pal4rletrns.ebm", kResultSuccess, kResultSuccess, "BI_RLE4"},
    {"q/pal8offs.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows; bfOffBits plays no part"},
    {"q/pal8os2-hs.ebm", kResultBrokenData, kResultBrokenData, "12-byte core header: extent past the data"},
    {"q/pal8os2-sz.ebm", kResultBrokenData, kResultBrokenData, "12-byte core header: extent past the data"},
    {"q/pal8os2sp.ebm", kResultBrokenData, kResultBrokenData, "12-byte core header: extent past the data"},
    {"q/pal8os2v2-16.ebm", kResultBrokenData, kResultBrokenData, "16-byte header: extent past the data"},
    {"q/pal8os2v2-40sz.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows, 40-byte header"},
    {"q/pal8os2v2-sz.ebm", kResultBrokenData, kResultBrokenData, "biSize 64"},
    {"q/pal8os2v2.ebm", kResultBrokenData, kResultBrokenData, "biSize 64"},
    {"q/pal8oversizepal.ebm", kResultSuccess, kResultSuccess, "8-bit plain rows, biClrUsed 300"},
    {"q/pal8rlecut.ebm", kResultSuccess, kResultSuccess, "BI_RLE8"},
    {"q/pal8rletrns.ebm", kResultSuccess, kResultSuccess, "BI_RLE8"},
    {"q/rgb16-231.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes"},
    {"q/rgb16-3103.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes"},
    {"q/rgb16faketrns.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes"},
    {"q/rgb24jpeg.ebm", kResultBrokenData, kResultBrokenData, "biSize 124 and bit count 0: header span past the data"},
    {"q/rgb24largepal.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"q/rgb24lprof.ebm", kResultBrokenData, kResultBrokenData, "large: the stream does not end within 10000 bytes; small: biSize 124"},
    {"q/rgb24png.ebm", kResultBrokenData, kResultBrokenData, "biSize 124 and bit count 0: header span past the data"},
    {"q/rgb24rle24.ebm", kResultBrokenData, kResultBrokenData, "large: the BMP inflates past 10000 bytes; small: biSize 64"},
    {"q/rgb32-111110.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"q/rgb32-7187.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"q/rgb32-xbgr.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgb32fakealpha.ebm", kResultBrokenData, kResultSuccess, "large: the stream does not end within the first 10000 bytes"},
    {"q/rgb32h52.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 52 plus 12 mask bytes past the data"},
    {"q/rgba16-1924.ebm", kResultBrokenData, kResultBrokenData, "large: BMP too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba16-4444.ebm", kResultBrokenData, kResultBrokenData, "large: BMP too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba16-5551.ebm", kResultBrokenData, kResultBrokenData, "large: BMP too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba32-1.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba32-1010102.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba32-2.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba32-61754.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba32-81284.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 124 plus 12 mask bytes past the data"},
    {"q/rgba32abf.ebm", kResultBrokenData, kResultSuccess, "large: stream too long; small: compression 6 passes the frame and decodes to black"},
    {"q/rgba32h56.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSize 56 plus 12 mask bytes past the data"},
    {"q/rgba64.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: bit count 64"},
    // b/: bad files
    {"b/badbitcount.ebm", kResultBrokenData, kResultBrokenData, "bit count 30000"},
    {"b/badbitssize.ebm", kResultBrokenData, kResultBrokenData, "biSizeImage 0x7EEEEEEE: extent past the data"},
    {"b/baddens1.ebm", kResultSuccess, kResultSuccess, "densities are ignored"},
    {"b/baddens2.ebm", kResultSuccess, kResultSuccess, "densities are ignored"},
    {"b/badfilesize.ebm", kResultSuccess, kResultSuccess, "the file header is never read"},
    {"b/badheadersize.ebm", kResultBrokenData, kResultBrokenData, "biSize 66"},
    {"b/badpalettesize.ebm", kResultBrokenData, kResultBrokenData, "biClrUsed 0x12341234: extent past the data"},
    {"b/badplanes.ebm", kResultBrokenData, kResultBrokenData, "biPlanes 30000"},
    {"b/badrle.ebm", kResultSuccess, kResultSuccess, "BI_RLE8: overshooting runs are cut"},
    {"b/badrle4.ebm", kResultSuccess, kResultSuccess, "BI_RLE4: overshooting runs are cut"},
    {"b/badrle4bis.ebm", kResultSuccess, kResultSuccess, "BI_RLE4: deltas are cut at the row"},
    {"b/badrle4ter.ebm", kResultSuccess, kResultSuccess, "BI_RLE4: deltas stop in the last row"},
    {"b/badrlebis.ebm", kResultSuccess, kResultSuccess, "BI_RLE8: deltas are cut at the row"},
    {"b/badrleter.ebm", kResultSuccess, kResultSuccess, "BI_RLE8: a delta past the last row ends decoding"},
    {"b/badwidth.ebm", kResultBrokenData, kResultBrokenData, "negative width"},
    {"b/pal8badindex.ebm", kResultSuccess, kResultSuccess, "indices past the palette are allowed"},
    {"b/reallybig.ebm", kResultBrokenData, kResultBrokenData, "large: stream too long; small: biSizeImage 0x7EEEEEEE past the data"},
    {"b/rgb16-880.ebm", kResultBrokenData, kResultSuccess, "large: the BMP inflates past 10000 bytes; small: a zero mask is allowed"},
    {"b/rletopdown.ebm", kResultSuccess, kResultSuccess, "top-down BI_RLE8 is accepted"},
    {"b/shortfile.ebm", kResultBrokenData, kResultSuccess, "large: the cut file holds less than its extent; small: the cut keeps the whole extent"},
    // x/: related formats
    {"x/ba-bm.ebm", kResultBrokenData, kResultBrokenData, "BA wrapper: the fields read as an information header give an extent past the data"},
};

// The BMP the emblem holds, inflated without the module's window limit.
Bytes InflateWhole(const Bytes& emblem) { return fixture::Inflate(emblem, 1 << 20); }

// A parameter of the BmpSuite tests: a folder and a copy of its table row. The copy stays cheap
// and valid because the row's texts are pointers to string literals.
struct Case {
  // Serves both as the folder name in the path and as the choice of column: exactly "bmpsuite"
  // selects `large`, and any other value selects `small`.
  std::string set;
  SuiteFile file;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes; with it, as "bmpsuite/g/pal1.ebm".
void PrintTo(const Case& c, std::ostream* os) { *os << c.set << "/" << c.file.name; }

// Yields two cases for each table row, all those of bmpsuite first and then all those of
// bmpsuite-small. A row added to kSuite is therefore tested in both folders with no other change.
std::vector<Case> AllCases() {
  std::vector<Case> out;
  for (const char* set : {"bmpsuite", "bmpsuite-small"}) {
    for (const SuiteFile& f : kSuite) {
      out.push_back({set, f});
    }
  }
  return out;
}

// Builds the test name suffix. GoogleTest accepts only letters, digits and underscores there and
// requires each name to be unique, so two files of a set may not differ in punctuation alone. For
// example, bmpsuite-small with g/pal8-0.ebm becomes "bmpsuite_small_g_pal8_0".
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.set + "_" + info.param.file.name;
  // Cut before the loop below, which would turn the dot into an underscore and leave "_ebm" on the
  // end.
  name = name.substr(0, name.size() - 4);  // ".ebm"
  for (char& c : name) {
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

// Holds no state of its own; it ties both parameterised tests to the one list of cases, so each
// case runs through both.
class BmpSuite : public ::testing::TestWithParam<Case> {};

TEST_P(BmpSuite, GivesTheResultOfTheRules) {
  const Case& c = GetParam();
  const std::string path = kCorpus + "/" + c.set + "/" + c.file.name;
  const Bytes emblem = fixture::ReadFileBytes(path);
  // Stops the test here, since an empty emblem could otherwise match a row that expects
  // kResultBrokenData without the file's contents having been tried.
  ASSERT_FALSE(emblem.empty()) << path;
  const int expected = c.set == "bmpsuite" ? c.file.large : c.file.small;

  PortableResetAllocations();
  const Picture fromMemory = fixture::DecodeMemory(emblem);
  const Picture fromFile = fixture::DecodeFile(path);
  // Each source is held against the table separately, so a failure shows which of the two went
  // wrong, and the row's reason is printed beside it.
  EXPECT_EQ(fromMemory.result, expected) << path << ": " << c.file.why;
  EXPECT_EQ(fromFile.result, expected) << path << ": " << c.file.why;
  // Compared for refused emblems as well: both sources must leave the same header and pixels,
  // whatever the result.
  EXPECT_EQ(fromFile.header, fromMemory.header) << path;
  EXPECT_EQ(fromFile.pixels, fromMemory.pixels) << path;

  // Both conditions are needed. The expectations above do not end the test on a mismatch, so
  // without the second one a wrongly refused emblem would go on to have its missing header
  // examined.
  if (expected == kResultSuccess && fromMemory.result == kResultSuccess) {
    // The expected size is read from the emblem's own BMP, not from the module's output, so the
    // checks below do not merely compare the module with itself.
    const Bytes bmp = InflateWhole(emblem);
    // The 14-byte file header plus the 40-byte information header. It must be an assertion that
    // stops the test, because the reads below reach byte 26.
    ASSERT_GE(bmp.size(), 14u + 40u);
    // Width lies 4 bytes and height 8 bytes into the information header, so they are read at
    // offsets 18 and 22 of the BMP.
    const std::int32_t width = fixture::I32At(bmp, 14 + 4);
    const std::int32_t height = fixture::I32At(bmp, 14 + 8);
    EXPECT_EQ(fromMemory.Width(), width) << path;
    // A negative height marks top-down storage. The decoded picture reports the magnitude, so a
    // stored height of -64 must come out as 64.
    EXPECT_EQ(fromMemory.Height(), height < 0 ? -height : height) << path;
    // The output has 24 bits whatever the depth of the source, so palette and 16-bit emblems are
    // held to it too.
    EXPECT_EQ(fromMemory.BitCount(), 24) << path;
    EXPECT_EQ(fromMemory.header.size(), 40u);
    // The size field must cover whole rows including their padding, and the next check requires
    // the pixel block to have exactly that length, with no slack.
    EXPECT_EQ(fromMemory.SizeImage(), fromMemory.Stride() * static_cast<std::size_t>(fromMemory.Height()));
    EXPECT_EQ(fromMemory.pixels.size(), fromMemory.SizeImage());
  }
}

// Applies to every TEST_P of BmpSuite, including the one defined after this line. AllCases
// supplies the parameters and CaseName the last part of each test's name.
INSTANTIATE_TEST_SUITE_P(Files, BmpSuite, ::testing::ValuesIn(AllCases()), CaseName);

// Each emblem, its BMP and its DIB through the checks of the fuzz targets
// (fuzz/harness.h): the raw exports from memory, file and handle; GetPicture
// on the recompressed BMP against the core's decode on its own; and the DIB
// in a block of exactly its length.
TEST_P(BmpSuite, PassesTheChecksOfTheFuzzTargets) {
  const Case& c = GetParam();
  const std::string path = kCorpus + "/" + c.set + "/" + c.file.name;
  Bytes emblem = fixture::ReadFileBytes(path);
  // Makes the vector own storage even when the file is empty, so that data() is not a null pointer
  // in the call below. This test does not stop on an empty emblem.
  emblem.reserve(1);
  // The checks count the blocks GetPicture hands over: the counters of the
  // portable layer run only once asked for.
  PortableResetAllocations();
  // The harness checks return a description of what went wrong, or an empty string when nothing
  // did, so a failure prints that text.
  EXPECT_EQ(harness::RunExports(emblem.data(), emblem.size()), "") << path;
  Bytes bmp = InflateWhole(emblem);
  // Stops before the BMP's bytes are used. Emblems that GetPicture refuses must pass here too, as
  // the inflation limit of InflateWhole is 1 << 20 bytes and not 10000.
  ASSERT_FALSE(bmp.empty()) << path;
  EXPECT_EQ(harness::RunPicture(bmp.data(), bmp.size()), "") << path;
  // Strictly more than the 14-byte file header, so the DIB has at least one byte and the
  // subtraction cannot wrap. A BMP of 54 bytes passes on a DIB of 40.
  if (bmp.size() > 14) {
    EXPECT_EQ(harness::RunDib(bmp.data() + 14, bmp.size() - 14), "") << path;
  }
}

// The table names every emblem of both sets, and nothing else, so that a
// file added to the corpus cannot go untested.
TEST(BmpSuiteTable, NamesEveryFileOfBothSets) {
  std::set<std::string> listed;
  for (const SuiteFile& f : kSuite) {
    // insert reports false in `second` for a name already present. The set alone would swallow
    // such a repeat, and the comparison below would not notice it.
    EXPECT_TRUE(listed.insert(f.name).second) << "listed twice: " << f.name;
  }
  for (const char* set : {"bmpsuite", "bmpsuite-small"}) {
    const std::filesystem::path root = std::filesystem::path(kCorpus) / set;
    // Ends the test with the path shown; the recursive iterator below would throw on a folder that
    // does not exist.
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      // Other files, such as a README, may lie beside the emblems. The match is case-sensitive, so
      // a file ending in ".EBM" is not counted.
      if (entry.is_regular_file() && entry.path().extension() == ".ebm") {
        // Taken relative to the set's folder and with forward slashes on every platform, which
        // gives the form used in kSuite, such as "g/pal1.ebm".
        found.insert(std::filesystem::relative(entry.path(), root).generic_string());
      }
    }
    // Equality catches both a file without a row and a row without a file. Sets are ordered, so
    // the order in which the directory is walked does not matter, and both folders must match the
    // same list.
    EXPECT_EQ(found, listed) << set;
  }
}

}  // namespace
