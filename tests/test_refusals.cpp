// Every refusal the core makes, named: the kind, the field at fault and its
// value (with the byte counts of an extent), the words every face shows for
// it, and GetPicture's result code for the same source (2 for what is no
// emblem at all, 3 for the rest). The container's refusals come from
// OpenEmblem; the BMP's from ReadDibHeader on the DIB alone and from
// OpenEmblem on the emblem around it, which must agree.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ebm/ebm.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

using namespace ebm;

namespace {

using fixture::Bmp;
using fixture::Bytes;

// One row of the table that both parameterized tests run through. A row with an empty `dib` is
// checked only as a whole emblem; a row with a filled one is also read as a bare DIB and must give
// the identical refusal.
struct RefusalCase {
  std::string name;
  Bytes source;  // the emblem, a memory source
  Bytes dib;     // for a BMP refusal: the DIB inside, read on its own too
  RefusalKind kind;
  DibField field;
  // Signed and 64 bits wide because the table needs both ends: a width of -2 or INT32_MIN, and
  // unsigned 32-bit fields such as 4294967295.
  std::int64_t value;
  std::uint64_t needed;     // extent refusals only, else 0
  std::uint64_t available;  // extent refusals only, else 0
  std::string words;

  // GoogleTest prints the parameter through this operator, so a failing row shows its name instead
  // of a dump of the object's bytes.
  friend std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }
};

// Builds a row for a refusal that is not tied to one BMP field. The DIB stays empty, which turns
// off the bare-DIB check, and the field and both byte counts take their neutral values.
RefusalCase Container(std::string name, Bytes source, RefusalKind kind, std::int64_t value, std::string words) {
  return RefusalCase{std::move(name), std::move(source), {}, kind, DibField::kNone, value, 0, 0, std::move(words)};
}

// Builds the emblem and the bare DIB from the same `bmp`, so the two routes are compared on the
// same picture. The byte counts default to 0 and are passed only by the extent rows.
RefusalCase Header(std::string name, const Bmp& bmp, RefusalKind kind, DibField field, std::int64_t value,
                   std::string words, std::uint64_t needed = 0, std::uint64_t available = 0) {
  return RefusalCase{std::move(name), fixture::Emblem(bmp), fixture::Dib(bmp), kind, field, value,
                     needed, available, std::move(words)};
}

// A stream whose end lies past the first 10000 bytes.
Bytes StreamEndingPastTheWindow() {
  return fixture::StreamEndingPastTheWindow(fixture::BmpFile(fixture::Rgb24Picture(4, 4)));
}

// Builds the whole table afresh on each call; it is used once to instantiate the tests and again
// to check which kinds are covered. Each name becomes part of a test name, so names must be
// unique.
std::vector<RefusalCase> Cases() {
  std::vector<RefusalCase> r;
  const Bytes small = fixture::Emblem(fixture::Rgb24Picture(24, 24));

  // ---- not an emblem
  r.push_back(Container("empty", {}, RefusalKind::kEmpty, 0, "it is empty"));
  // The signature is judged before the length: a lone 78 is refused as having no signature, and so
  // are the two bytes 42 4D below. Only a source with both signature bytes right and nothing after
  // them is called too short.
  r.push_back(Container("one_byte_of_the_signature", {0x78}, RefusalKind::kNoSignature, 0,
                        "it does not start with the bytes 78 9C"));
  r.push_back(Container("signature_alone", {0x78, 0x9C}, RefusalKind::kTooShort, 2, "it is only 2 bytes long"));
  r.push_back(Container("two_other_bytes", {0x42, 0x4D}, RefusalKind::kNoSignature, 0,
                        "it does not start with the bytes 78 9C"));
  r.push_back(Container("bmp_file", fixture::BmpFile(fixture::Rgb24Picture(2, 2)), RefusalKind::kNoSignature, 0,
                        "it does not start with the bytes 78 9C"));
  // Level 9 makes zlib write 78 DA as its header. The stream is valid zlib around a valid BMP, so
  // the second header byte alone causes the refusal.
  r.push_back(Container("signature_78_da", fixture::Compress(fixture::BmpFile(fixture::Rgb24Picture(2, 2)), 9),
                        RefusalKind::kNoSignature, 0, "it does not start with the bytes 78 9C"));
  Bytes firstByte = small;
  firstByte[0] = 0x79;
  r.push_back(Container("signature_79_9c", firstByte, RefusalKind::kNoSignature, 0,
                        "it does not start with the bytes 78 9C"));

  // ---- a damaged stream
  r.push_back(Container("invalid_block_type", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}, RefusalKind::kStreamCorrupt, 0,
                        "the data do not inflate: the stream is corrupt (invalid block type)"));
  // Only the last bit of the stored check changes. The deflate data still inflate in full, so the
  // mismatch shows up at the final comparison.
  Bytes adler = small;
  adler.back() ^= 0x01;
  r.push_back(Container("bad_adler32", adler, RefusalKind::kStreamChecksum, 0,
                        "the data do not inflate: the stream's Adler-32 check does not match (the data are corrupt)"));
  // The check is the last four bytes, most significant first: a change in
  // any of them is a bad check, and a stream cut inside them is cut short.
  for (std::size_t fromEnd = 1; fromEnd <= 4; ++fromEnd) {
    // With `fromEnd` 1 this changes check byte 4 and the cut below leaves 3 check bytes; with
    // `fromEnd` 4 it changes byte 1 and the cut leaves none.
    Bytes changed = small;
    // An exclusive-or with a non-zero mask always yields a different byte, whatever the check of
    // `small` happens to be.
    changed[changed.size() - fromEnd] ^= 0x80;
    r.push_back(Container("check_byte_" + std::to_string(5 - fromEnd) + "_changed", changed,
                          RefusalKind::kStreamChecksum, 0,
                          "the data do not inflate: the stream's Adler-32 check does not match (the data are "
                          "corrupt)"));
    // At `fromEnd` 4 the deflate data are complete and just the check is gone, yet that still
    // counts as cut short. The refusal's value is the length of the source that was left.
    const Bytes cut(small.begin(), small.end() - static_cast<std::ptrdiff_t>(fromEnd));
    r.push_back(Container("check_cut_to_" + std::to_string(4 - fromEnd) + "_bytes", cut,
                          RefusalKind::kStreamCutShort, static_cast<std::int64_t>(cut.size()),
                          "the data do not inflate: the stream is cut short (it ends after " +
                              std::to_string(cut.size()) + " bytes, in the middle of the compressed data)"));
  }
  // The zero byte opens a stored block that is not the last one, and the block's length fields
  // would have to follow. The input ends there, so it is cut short rather than corrupt.
  r.push_back(Container("signature_and_a_zero", {0x78, 0x9C, 0x00}, RefusalKind::kStreamCutShort, 3,
                        "the data do not inflate: the stream is cut short (it ends after 3 bytes, in the middle "
                        "of the compressed data)"));
  const Bytes half(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(small.size() / 2));
  r.push_back(Container("half_a_stream", half, RefusalKind::kStreamCutShort, static_cast<std::int64_t>(half.size()),
                        "the data do not inflate: the stream is cut short (it ends after " +
                            std::to_string(half.size()) + " bytes, in the middle of the compressed data)"));
  // Running out of window is a kind of its own, apart from a stream that is cut short: its value
  // is 0, not a length.
  r.push_back(Container("stream_ending_past_10000_bytes", StreamEndingPastTheWindow(),
                        RefusalKind::kStreamPastWindow, 0,
                        "the data do not inflate: the stream does not end within the first 10000 bytes, all "
                        "that the plug-in reads"));
  Bytes over = fixture::BmpFile(fixture::Rgb24Picture(24, 24));
  // Zeros after a good 24 x 24 BMP bring it to one byte over the window. The headers and pixels
  // stay valid, so the inflated size is the only thing left to refuse.
  over.resize(kEmblemWindow + 1, 0);
  r.push_back(Container("inflating_to_10001_bytes", fixture::Compress(over), RefusalKind::kInflatesPastWindow, 0,
                        "it inflates to more than 10000 bytes, the most an emblem may hold"));
  r.push_back(Container("inflating_to_100000_bytes", fixture::Compress(Bytes(100000, 0)),
                        RefusalKind::kInflatesPastWindow, 0,
                        "it inflates to more than 10000 bytes, the most an emblem may hold"));

  // ---- a damaged BMP: too little of it
  const std::string cut = "the picture inside is cut short: it inflates to ";
  const std::string cutEnd = " bytes, too few for a 14-byte file header and a 40-byte BMP header";
  r.push_back(Container("nothing_inside", fixture::Compress({}), RefusalKind::kHeaderCut, 0, cut + "0" + cutEnd));
  r.push_back(Container("ten_bytes_inside", fixture::Compress(Bytes(10, 1)), RefusalKind::kHeaderCut, 10,
                        cut + "10" + cutEnd));
  const Bytes file = fixture::BmpFile(fixture::Rgb24Picture(2, 2));
  // The two headers take 14 + 40 = 54 bytes, so 53 is the longest content that still counts as
  // cut. The value carries the number of bytes that did inflate.
  r.push_back(Container("one_byte_short_of_the_headers", fixture::Compress(Bytes(file.begin(), file.begin() + 53)),
                        RefusalKind::kHeaderCut, 53, cut + "53" + cutEnd));

  // ---- a damaged BMP: the fields, in the order they are examined
  auto base = [] { return fixture::Rgb24Picture(2, 2); };  // 40 + 2 rows of 8 bytes
  // Shared by the rows below. Each one assigns a fresh picture before changing fields, so that no
  // damage carries over from the row before.
  Bmp b;
  // The second member is the suffix expected in the words. Sizes 66 and 0 have an empty one, so an
  // unrecognized size is reported by its number alone.
  for (const auto& [size, named] : {std::pair<std::uint32_t, const char*>{108, " (a V4 header)"},
                                    {124, " (a V5 header)"},
                                    {12, " (an OS/2 core header)"},
                                    {64, " (an OS/2 2.x header)"},
                                    {66, ""},
                                    {0, ""}}) {
    b = base();
    b.infoSize = size;
    r.push_back(Header("header_size_" + std::to_string(size), b, RefusalKind::kHeaderSize, DibField::kBiSize, size,
                       "the BMP header is " + std::to_string(size) + " bytes where 40 are read" + named));
  }
  // 100 bytes are enough for both headers, so the length check passes and biSize reads as 0. The
  // file header is all zeros too, but the refusal names the BMP header size.
  r.push_back(Container("zeros_inside", fixture::Compress(Bytes(100, 0)), RefusalKind::kHeaderSize, 0,
                        "the BMP header is 0 bytes where 40 are read"));
  // `Container` leaves the field at kNone, but this refusal does blame biSize. The row has no
  // `Bmp` behind it, so `Header` could not build it.
  r.back().field = DibField::kBiSize;
  for (const std::uint16_t planes : {0, 2, 30000}) {
    b = base();
    b.planes = planes;
    r.push_back(Header("planes_" + std::to_string(planes), b, RefusalKind::kPlanes, DibField::kBiPlanes, planes,
                       "biPlanes is " + std::to_string(planes) + " where 1 is read"));
  }
  // An out-of-range width is examined before the height and the bit count.
  for (const std::int32_t width : {0, -2, kExtentLimit, INT32_MIN}) {
    b = fixture::Rgb24Picture(1, 1);
    b.width = width;
    // A height of 0 is out of range as well. If the height were examined first, these rows would
    // come back as kHeight.
    b.height = 0;
    b.sizeImage = 4;
    r.push_back(Header("width_" + std::to_string(width), b, RefusalKind::kWidth, DibField::kBiWidth, width,
                       "the width " + std::to_string(width) + " is out of range (1 to 9999)"));
  }
  for (const std::int32_t height : {0, kExtentLimit, -kExtentLimit, INT32_MIN}) {
    b = fixture::Rgb24Picture(1, 1);
    // The limit itself is refused in both directions, and INT32_MIN covers the one negative height
    // whose magnitude does not fit in 32 signed bits.
    b.height = height;
    // 7 is not an accepted bit count either, so a kHeight result also shows that the height is
    // examined before the bit count.
    b.bitCount = 7;
    b.sizeImage = 4;
    r.push_back(Header("height_" + std::to_string(height), b, RefusalKind::kHeight, DibField::kBiHeight, height,
                       "the height " + std::to_string(height) +
                           " is out of range (1 to 9999 rows, negative for top-down)"));
  }
  for (const std::uint16_t bits : {0, 3, 5, 15, 64, 30000}) {
    b = base();
    b.bitCount = bits;
    b.sizeImage = 16;
    r.push_back(Header("bits_" + std::to_string(bits), b, RefusalKind::kBitCount, DibField::kBiBitCount, bits,
                       "the bit count " + std::to_string(bits) + " is not one of 1, 2, 4, 8, 16, 24 or 32"));
  }

  // ---- a damaged BMP: the extent, no sum or product wrapping
  const std::string extent = "the extent is out of range: header 40";
  b = fixture::PaletteSizing(8, 2, 2, 0, 256);  // 40 + 1024 + 2 rows of 4 = 1072 bytes
  // Four bytes per entry make exactly 2^32, which would wrap to 0 in 32 bits and leave a palette
  // that seems to fit. For a palette or mask refusal `needed` stops before the pixels, 40 +
  // 4294967296 = 4294967336, while the words add the 8 pixel bytes and say 4294967344.
  b.clrUsed = 0x40000000u;
  r.push_back(Header("palette_past_4_GiB", b, RefusalKind::kPaletteOrMasksBeyondData, DibField::kBiClrUsed,
                     0x40000000,
                     extent + " + palette of 1073741824 entries (biClrUsed 1073741824) + pixels 8 (2 x 2 at 8 bits) "
                              "need 4294967344 bytes, but the picture holds 1072 after its file header",
                     40 + 4 * 0x40000000ull, 1072));
  // In 32 bits, 40 + 4 * 0xFFFFFFFF would wrap to 36, well inside the 1072 bytes held. The true
  // sum is 17179869220, or 17179869228 with the pixels.
  b.clrUsed = 0xFFFFFFFFu;
  r.push_back(Header("palette_of_all_ones", b, RefusalKind::kPaletteOrMasksBeyondData, DibField::kBiClrUsed,
                     0xFFFFFFFFll,
                     extent + " + palette of 4294967295 entries (biClrUsed 4294967295) + pixels 8 (2 x 2 at 8 bits) "
                              "need 17179869228 bytes, but the picture holds 1072 after its file header",
                     40 + 4 * 0xFFFFFFFFull, 1072));
  b = fixture::PaletteSizing(4, 3, 2, 17, 16);  // one entry more than the 16 stored, and no pixels
  // Without pixels the data end at 40 + 16 * 4 = 104, four bytes short of the 108 that 17 entries
  // need. Were the 8 pixel bytes kept, there would be 112 bytes, the palette would fit and the
  // pixels would be refused instead.
  b.pixels.clear();
  r.push_back(Header("palette_one_entry_past_the_data", b, RefusalKind::kPaletteOrMasksBeyondData,
                     DibField::kBiClrUsed, 17,
                     extent + " + palette of 17 entries (biClrUsed 17) + pixels 8 (3 x 2 at 4 bits) need 116 bytes, "
                              "but the picture holds 104 after its file header",
                     108, 104));
  // The single padded pixel row makes 40 + 4 = 44 bytes, while the header and three masks alone
  // need 52. The field blamed is biCompression, since its value 3 is what calls for masks.
  b = fixture::Rgb24Picture(1, 1);  // 16 bits with bit fields, but no masks: 44 bytes
  b.bitCount = 16;
  b.compression = 3;
  r.push_back(Header("masks_past_the_data", b, RefusalKind::kPaletteOrMasksBeyondData, DibField::kBiCompression, 3,
                     extent + " + masks 12 + pixels 4 (1 x 1 at 16 bits) need 56 bytes, but the picture holds 44 "
                              "after its file header",
                     52, 44));
  // 40 + 4294967295 would wrap to 39 in 32 bits and pass as smaller than the 56 bytes held.
  b = base();
  b.sizeImage = 0xFFFFFFFFu;
  r.push_back(Header("size_image_past_4_GiB", b, RefusalKind::kPixelsBeyondData, DibField::kBiSizeImage,
                     0xFFFFFFFFll,
                     extent + " + pixels 4294967295 (biSizeImage) need 4294967335 bytes, but the picture holds 56 "
                              "after its file header",
                     4294967335ull, 56));
  b = base();
  b.sizeImage = 100;
  r.push_back(Header("size_image_beyond_the_data", b, RefusalKind::kPixelsBeyondData, DibField::kBiSizeImage, 100,
                     extent + " + pixels 100 (biSizeImage) need 140 bytes, but the picture holds 56 after its file "
                              "header",
                     140, 56));
  // With no biSizeImage declared, the need comes from the rows: each has 6 bytes of pixels padded
  // to 8, so 40 + 2 * 8 = 56 against 55. No single field is at fault, hence kNone and 0.
  b = base();
  b.pixels.pop_back();
  r.push_back(Header("rows_one_byte_short", b, RefusalKind::kPixelsBeyondData, DibField::kNone, 0,
                     extent + " + pixels 16 (2 x 2 at 24 bits) need 56 bytes, but the picture holds 55 after its "
                              "file header",
                     56, 55));
  // A run-length source without biSizeImage is measured by its unpacked rows.
  b = fixture::PaletteSizing(8, 100, 100, 2, 2);
  // The two bytes 0, 1 are the run-length end-of-bitmap mark, but the need is still 100 rows of
  // 100 bytes: 40 + 8 + 10000 = 10048 against 40 + 8 + 2 = 50.
  b.compression = 1;
  b.pixels = Bytes{0, 1};
  r.push_back(Header("rle8_measured_unpacked", b, RefusalKind::kPixelsBeyondData, DibField::kNone, 0,
                     extent + " + palette of 2 entries (biClrUsed 2) + pixels 10000 (100 x 100 at 8 bits) need "
                              "10048 bytes, but the picture holds 50 after its file header",
                     10048, 50));
  // The greatest width allowed passes the range check, and a height of -1 counts as one row: 40 +
  // 12 + 9999 * 4 = 40048. The 1000 pixel bytes kept below make 1052.
  b = fixture::Rgb24Picture(9999, -1);
  b.bitCount = 32;
  b.compression = 3;
  b.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
  b.pixels.resize(1000);
  r.push_back(Header("widest_top_down_row_past_the_data", b, RefusalKind::kPixelsBeyondData, DibField::kNone, 0,
                     extent + " + masks 12 + pixels 39996 (9999 x 1 at 32 bits) need 40048 bytes, but the picture "
                              "holds 1052 after its file header",
                     40048, 1052));
  return r;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The checks are EXPECTs, so one run reports each member that differs instead of stopping at the
// first.
void ExpectRefusal(const Refusal& got, const RefusalCase& c) {
  EXPECT_EQ(got.kind, c.kind);
  EXPECT_EQ(got.field, c.field);
  EXPECT_EQ(got.value, c.value);
  EXPECT_EQ(got.needed, c.needed);
  EXPECT_EQ(got.available, c.available);
  EXPECT_EQ(fixture::WordsOf(got), c.words);
  // `detail` holds the reason shown in brackets after "corrupt". It is checked for presence here,
  // and its text is checked through the words above.
  if (got.kind == RefusalKind::kStreamCorrupt) {
    EXPECT_NE(got.detail, nullptr);
  }
}

TEST_P(Refusals, NameTheKindFieldAndValueInTheirWords) {
  const RefusalCase& c = GetParam();
  const fixture::ExactBlock source(c.source);
  EmblemWindow window;
  DibHeader dib{};
  ExpectRefusal(OpenEmblem(source.data(), source.size(), &window, &dib), c);
  if (!c.dib.empty()) {
    // Both calls go through `ExpectRefusal`, so without this trace a failure would not tell
    // whether the emblem or the bare DIB disagreed.
    SCOPED_TRACE("the DIB on its own");
    ExpectRefusal(fixture::DecodeDib(c.dib).refusal, c);
  }
}

TEST_P(Refusals, AgreeWithGetPicturesResultCode) {
  const RefusalCase& c = GetParam();
  // The expected code is derived from `IsNotAnEmblem`, so this test relies on the heading test
  // below, which pins that function's answer for the kinds.
  const int expected = IsNotAnEmblem(c.kind) ? kResultUnknownFormat : kResultBrokenData;
  // A non-null marker shows that a refused call leaves both output handles as they were; with null
  // here, a call that cleared them would go unnoticed.
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = sentinel;
  HLOCAL pixels = sentinel;
  const fixture::ExactBlock source(c.source);
  EXPECT_EQ(GetPicture(reinterpret_cast<LPCSTR>(source.data()), static_cast<LONG_PTR>(source.size()), 1, &header,
                       &pixels, nullptr, 0),
            expected);
  EXPECT_EQ(header, sentinel);
  EXPECT_EQ(pixels, sentinel);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and negative numbers bring a minus: "width_-2" becomes
                           // "width_m2".
                           for (char& ch : name) {
                             if (ch == '-') ch = 'm';
                           }
                           return name;
                         });

TEST(Refusals, TheTableHasEveryKindAnEmblemCanCause) {
  // The vector is indexed by the kind's number, so kOutOfMemory has to stay the last kind. A kind
  // added before it fails this test until the table has a row for it.
  std::vector<bool> seen(static_cast<std::size_t>(RefusalKind::kOutOfMemory) + 1, false);
  for (const RefusalCase& c : Cases()) {
    seen[static_cast<std::size_t>(c.kind)] = true;
  }
  // kNone is no refusal, and memory is not the emblem's to cause.
  for (std::size_t k = 1; k < seen.size() - 1; ++k) {
    EXPECT_TRUE(seen[k]) << "no case refused as kind " << k;
  }
}

// Ties the two functions together: `IsNotAnEmblem` is true for exactly the kinds headed "not an
// emblem". No refusal gives an empty heading, not a null one.
TEST(RefusalHeading, SaysWhatTheRefusalMakesOfTheSource) {
  const struct {
    RefusalKind kind;
    const char* heading;
    bool notAnEmblem;
  } kinds[] = {
      {RefusalKind::kNone, "", false},
      {RefusalKind::kEmpty, "not an emblem", true},
      {RefusalKind::kTooShort, "not an emblem", true},
      {RefusalKind::kNoSignature, "not an emblem", true},
      {RefusalKind::kStreamCorrupt, "damaged emblem", false},
      {RefusalKind::kStreamChecksum, "damaged emblem", false},
      {RefusalKind::kStreamCutShort, "damaged emblem", false},
      {RefusalKind::kStreamPastWindow, "damaged emblem", false},
      {RefusalKind::kInflatesPastWindow, "damaged emblem", false},
      {RefusalKind::kHeaderCut, "damaged emblem", false},
      {RefusalKind::kHeaderSize, "damaged emblem", false},
      {RefusalKind::kPlanes, "damaged emblem", false},
      {RefusalKind::kWidth, "damaged emblem", false},
      {RefusalKind::kHeight, "damaged emblem", false},
      {RefusalKind::kBitCount, "damaged emblem", false},
      {RefusalKind::kPaletteOrMasksBeyondData, "damaged emblem", false},
      {RefusalKind::kPixelsBeyondData, "damaged emblem", false},
      {RefusalKind::kOutOfMemory, "out of memory", false},
  };
  for (const auto& k : kinds) {
    EXPECT_STREQ(RefusalHeading(k.kind), k.heading) << static_cast<int>(k.kind);
    EXPECT_EQ(IsNotAnEmblem(k.kind), k.notAnEmblem) << static_cast<int>(k.kind);
  }
}

// Value-initialization leaves the other members zero or null, so the words can be tested for a
// refusal that no source has caused.
Refusal Made(RefusalKind kind, std::int64_t value = 0) {
  Refusal r{};
  r.kind = kind;
  r.value = value;
  return r;
}

TEST(RefusalWords, ForMemoryAndForNoRefusal) {
  EXPECT_EQ(fixture::WordsOf(Made(RefusalKind::kOutOfMemory, 1728)),
            "there is not enough memory for the picture (1728 bytes)");
  // A byte count of 0 means that no size is known, so the bracketed part is dropped rather than
  // shown as 0 bytes.
  EXPECT_EQ(fixture::WordsOf(Made(RefusalKind::kOutOfMemory)), "there is not enough memory for the picture");
  // A face's own refusal for memory it could not have names the bytes alone.
  const struct {
    std::uint64_t bytes;
    const char* words;
  } memory[] = {{0, "there is not enough memory for the picture"},
                {1728, "there is not enough memory for the picture (1728 bytes)"},
                {299970040, "there is not enough memory for the picture (299970040 bytes)"}};
  for (const auto& m : memory) {
    const Refusal r = OutOfMemory(m.bytes);
    EXPECT_EQ(r.kind, RefusalKind::kOutOfMemory);
    EXPECT_EQ(r.field, DibField::kNone);
    EXPECT_EQ(r.value, static_cast<std::int64_t>(m.bytes));
    EXPECT_EQ(r.needed, 0u);
    EXPECT_EQ(r.available, 0u);
    EXPECT_EQ(r.detail, nullptr);
    EXPECT_EQ(fixture::WordsOf(r), m.words);
    EXPECT_STREQ(RefusalHeading(r.kind), "out of memory");
  }
  // The buffer starts full of text, so an empty string afterwards proves that the terminator was
  // written even though the length returned is 0.
  char text[8] = "xxxxxxx";
  EXPECT_EQ(RefusalWords(Made(RefusalKind::kNone), text, sizeof text), 0u);
  EXPECT_STREQ(text, "");
  // `detail` is null here, so the words end at "corrupt" without the bracketed reason that the
  // table's "invalid_block_type" row expects.
  Refusal corrupt = Made(RefusalKind::kStreamCorrupt);
  EXPECT_EQ(fixture::WordsOf(corrupt), "the data do not inflate: the stream is corrupt");
}

TEST(RefusalWords, AreCutToTheCapacityAndCountedWhole) {
  const Refusal width = [] {
    Refusal r = Made(RefusalKind::kWidth, 0);
    r.field = DibField::kBiWidth;
    return r;
  }();
  const std::string whole = "the width 0 is out of range (1 to 9999)";
  char text[16];
  std::memset(text, '#', sizeof text);
  // Capacity 10 leaves room for 9 characters, "the width", and the terminator at index 9. The
  // return value is still the full 39, which tells a caller that the text was cut.
  EXPECT_EQ(RefusalWords(width, text, 10), whole.size());
  EXPECT_STREQ(text, whole.substr(0, 9).c_str());
  EXPECT_EQ(text[10], '#');  // nothing past the capacity
  char untouched[4] = {'#', '#', '#', '#'};
  // With capacity 0 there is no room even for a terminator, so nothing is written, but the full
  // length is still returned. The comparison below therefore gives an explicit length of 4.
  EXPECT_EQ(RefusalWords(width, untouched, 0), whole.size());
  EXPECT_EQ(std::string(untouched, 4), "####");
}

TEST(RefusalWords, OfTheLargestFieldsFitTheLongestText) {
  // The largest numbers an extent can name after the fields have passed.
  Bmp palette;
  palette.width = 9999;
  palette.height = -9999;
  palette.bitCount = 8;
  palette.compression = 3;
  palette.clrUsed = 0xFFFFFFFFu;
  // Only 4 entries are stored against the 4294967295 declared, so this picture is refused at its
  // palette, with the largest entry count the words can carry.
  palette.palette = Bytes(16, 0);
  Bmp pixels = palette;
  // This variant must get past the palette and be refused at its pixels: no colours are declared,
  // the 12 bytes of masks are present, and 4 bytes stand for 9999 x 9999 pixels of 4 bytes each.
  pixels.bitCount = 32;
  pixels.clrUsed = 0;
  pixels.palette.clear();
  pixels.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
  pixels.pixels = Bytes(4, 0);
  // Here the pixel size comes from biSizeImage at its largest value instead of being worked out
  // from the rows.
  Bmp declared = pixels;
  declared.height = 9999;
  declared.sizeImage = 0xFFFFFFFFu;
  for (const Bmp& bmp : {palette, pixels, declared}) {
    const fixture::CoreDecode d = fixture::DecodeDib(fixture::Dib(bmp));
    ASSERT_NE(d.refusal.kind, RefusalKind::kNone);
    char text[kRefusalWordsMax];
    const std::size_t n = RefusalWords(d.refusal, text, sizeof text);
    // `n` is the length before any cutting, so being below the buffer size proves that the whole
    // text and its terminator fit.
    EXPECT_LT(n, kRefusalWordsMax) << text;
    // `rfind` from position 0 is a test for a prefix. It makes sure the picture reached the extent
    // check and was not refused earlier with a shorter text.
    EXPECT_EQ(std::string(text).rfind("the extent is out of range: header 40 + ", 0), 0u) << text;
  }
}

}  // namespace
