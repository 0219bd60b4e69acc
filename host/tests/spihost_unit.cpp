// Unit tests of spihost's own parts: its explanation of a refused emblem
// (the core's words), checked against what the module decides; names made
// safe to show; the memory budget, its sizes and the limits it keeps within;
// the PNG and BMP writers, read back with libpng and byte by byte; temporary
// names.
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/src/io.h"
#include "host/src/memory.h"
#include "host/src/picture.h"
#include "host/src/results.h"
#include "host/src/text.h"
#include "tests/support/emblem_builder.h"

namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

// ------------------------------------------------------------ emblems

fixture::Bmp Plain24(int width, int height) {
  fixture::Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  // The colour is x * 7 + y, so pixels of a picture less than seven rows high all differ: 4 x 4
  // gives 0 to 24.
  bmp.pixels = fixture::PlainRows(width, height, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y); });
  return bmp;
}

// A zlib stream of `blocks` empty stored blocks and then `bmp`'s file in a
// final stored block: a valid stream that is longer than what it holds.
Bytes PaddedStream(const Bytes& content, int blocks) {
  // The two bytes of the zlib header. They count towards the limit on the stream, as do the empty
  // blocks after them.
  Bytes out{0x78, 0x9C};
  for (int i = 0; i < blocks; ++i) {
    // A stored block that is not the final one: a type byte of 0, a length of 0 and its complement
    // FFFF. It adds five bytes to the stream and nothing to what the stream inflates to.
    for (const int b : {0x00, 0x00, 0x00, 0xFF, 0xFF}) out.push_back(static_cast<std::uint8_t>(b));
  }
  out.push_back(0x01);  // final stored block
  // A stored block holds at most 65535 bytes, so `content` has to be shorter than that. A 2 x 2
  // picture makes 14 + 40 + 16 = 70 bytes, written as 0046 with the complement FFB9.
  const auto n = static_cast<std::uint16_t>(content.size());
  fixture::PutU16(out, n);
  fixture::PutU16(out, static_cast<std::uint16_t>(~n));
  out.insert(out.end(), content.begin(), content.end());
  // The Adler-32 of the content alone, since the empty blocks hold nothing: `a` starts at 1 and
  // sums the bytes, `b` sums the values of `a`. A single byte 01 would give a = 2 and b = 2, so
  // 00020002.
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t c : content) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  // zlib stores the checksum with its most significant byte first, the opposite of the block
  // lengths above.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// An emblem with one thing wrong, and the words expected for it. `what` and `explanation` are bare
// pointers, so the text behind them has to live longer than the list of cases.
struct BrokenCase {
  const char* what;
  Bytes emblem;
  const char* explanation;  // a part of what the host says
};

// Builds the emblems from small valid pictures, changing one property in each and leaving room in
// the data where the change would otherwise break a second rule. The host reports one reason for
// an emblem, so a second fault could hide the one being tested.
std::vector<BrokenCase> BrokenCases() {
  std::vector<BrokenCase> cases;
  const Bytes good = fixture::Emblem(Plain24(4, 4));
  {
    Bytes e = good;
    // The last byte of the stream belongs to the checksum. Flipping its bits is sure to change it,
    // while the data before it still inflate as they should.
    e.back() ^= 0xFF;
    cases.push_back({"a damaged Adler-32", e, "the data do not inflate: the stream's Adler-32 check does not match"});
  }
  {
    Bytes e = good;
    // Byte 2 is the first after the zlib header. Its lowest bit marks the final block and the next
    // two give the type; FF sets both of these, and type 3 is the reserved one.
    e[2] = 0xFF;  // a reserved block type
    cases.push_back({"corrupt deflate data", e, "the data do not inflate: the stream is corrupt (invalid block type)"});
  }
  {
    Bytes e(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    cases.push_back({"a stream cut short", e, "the data do not inflate: the stream is cut short"});
  }
  // 2100 empty blocks of five bytes make 10500, so the stream ends past byte 10000 although it
  // inflates to a file of only 70 bytes. This tests the limit on the input apart from the limit on
  // the output.
  cases.push_back({"a stream that does not end in 10000 bytes", PaddedStream(fixture::BmpFile(Plain24(2, 2)), 2100),
                   "does not end within the first 10000 bytes"});
  {
    fixture::Bmp bmp = Plain24(1, 1);
    // 9947 bytes of pixels and the two headers of 14 and 40 bytes make 10001, one more than the
    // limit. The surplus zeros compress well, so the stream itself stays short.
    bmp.pixels.resize(10001 - 14 - 40, 0);
    cases.push_back({"a BMP of 10001 bytes", fixture::Emblem(bmp), "it inflates to more than 10000 bytes"});
  }
  // 30 bytes are fewer than the 54 that the two headers take, so the header cannot be read whole.
  cases.push_back({"a BMP file of 30 bytes", fixture::Compress(Bytes(30, 0)),
                   "the picture inside is cut short: it inflates to 30 bytes"});
  // Three sizes that belong to known kinds of header, which the message names, and 64, for which
  // it gives the number alone.
  for (const std::uint32_t size : {108u, 124u, 12u, 64u}) {
    fixture::Bmp bmp = Plain24(1, 1);
    bmp.infoSize = size;
    bmp.pixels.resize(200, 0);  // room for the larger header's extent
    static const char* const kNames[] = {"the BMP header is 108 bytes where 40 are read (a V4 header)",
                                         "the BMP header is 124 bytes where 40 are read (a V5 header)",
                                         "the BMP header is 12 bytes where 40 are read (an OS/2 core header)",
                                         "the BMP header is 64 bytes where 40 are read"};
    // Picks the text for this size. The same text serves as the trace label and as the expected
    // words, so a failure shows which header was tried.
    const std::size_t index = size == 108 ? 0 : size == 124 ? 1 : size == 12 ? 2 : 3;
    cases.push_back({kNames[index], fixture::Emblem(bmp), kNames[index]});
  }
  {
    fixture::Bmp bmp = Plain24(1, 1);
    bmp.planes = 2;
    cases.push_back({"two planes", fixture::Emblem(bmp), "biPlanes is 2 where 1 is read"});
  }
  // Zero, a negative width and the first width above 9999. A negative width has no meaning of its
  // own, unlike a negative height, so it is refused whatever its magnitude.
  for (const std::int32_t width : {0, -3, 10000}) {
    fixture::Bmp bmp = Plain24(1, 1);
    bmp.width = width;
    // A stated size of 4 bytes, the one padded row of a 1 x 1 picture, fixes how far the pixels
    // reach. The extent then fits the data, and the width is what is left to refuse.
    bmp.sizeImage = 4;
    cases.push_back({"width out of range", fixture::Emblem(bmp),
                     width == 0 ? "the width 0 is out of range" : width < 0 ? "the width -3 is out of range"
                                                                            : "the width 10000 is out of range"});
  }
  // A negative height stands for rows stored from the top, so the limit applies to its magnitude:
  // -10000 is out of range like 10000. The lowest 32-bit value is here because it has no positive
  // counterpart, and negating it in 32 bits would overflow.
  for (const std::int32_t height : {0, 10000, -10000, std::numeric_limits<std::int32_t>::min()}) {
    fixture::Bmp bmp = Plain24(1, 1);
    bmp.height = height;
    bmp.sizeImage = 4;
    static std::vector<std::string> texts;
    texts.push_back("the height " + std::to_string(height) + " is out of range");
    cases.push_back({"height out of range", fixture::Emblem(bmp), texts.back().c_str()});
  }
  // No bits at all, a count between two valid ones, and one above the highest.
  for (const int bits : {0, 3, 64}) {
    fixture::Bmp bmp = Plain24(1, 1);
    bmp.bitCount = static_cast<std::uint16_t>(bits);
    bmp.pixels.resize(64, 0);  // room for the palette a bit count below 8 implies
    static std::vector<std::string> texts;
    texts.push_back("the bit count " + std::to_string(bits) + " is not one of 1, 2, 4, 8, 16, 24 or 32");
    cases.push_back({"bit count", fixture::Emblem(bmp), texts.back().c_str()});
  }
  {
    fixture::Bmp bmp = Plain24(2, 2);
    // Rows of 6 bytes padded to 8 make 16 bytes of pixels, 56 with the info header. The stated
    // size plus 40 is 2147483687, more than a signed 32-bit number holds, so the expected text
    // also shows that the sum did not wrap.
    bmp.sizeImage = 0x7FFFFFFF;
    cases.push_back({"biSizeImage past the data", fixture::Emblem(bmp),
                     "the extent is out of range: header 40 + pixels 2147483647 (biSizeImage) need 2147483687 bytes, "
                     "but the picture holds 56 after its file header"});
  }
  {
    fixture::Bmp bmp;
    bmp.bitCount = 8;
    // At four bytes an entry this palette would take 400000 bytes, far past the four that follow
    // the header.
    bmp.clrUsed = 100000;
    bmp.pixels = Bytes(4, 0);
    cases.push_back({"a palette past the data", fixture::Emblem(bmp), "palette of 100000 entries (biClrUsed 100000)"});
  }
  {
    fixture::Bmp bmp = Plain24(3, 3);
    // Rows of 9 bytes are padded to 12, so three rows take 36 and the header 40 more: 76 needed.
    // Dropping the last byte leaves 75, the nearest miss there can be.
    bmp.pixels.resize(bmp.pixels.size() - 1);
    cases.push_back({"pixel rows one byte short", fixture::Emblem(bmp),
                     "pixels 36 (3 x 3 at 24 bits) need 76 bytes, but the picture holds 75"});
  }
  return cases;
}

// Each broken emblem: the module finds broken data, and the host says why.
TEST(Reading, ExplainsEachWayAnEmblemIsBroken) {
  for (const auto& c : BrokenCases()) {
    SCOPED_TRACE(c.what);
    // The module has to refuse the emblem first. FromResult is handed a fixed 3 below, so without
    // this check a case that the module in fact decodes would go unnoticed.
    ASSERT_EQ(fixture::DecodeMemory(c.emblem).result, 3) << "the case does not make the module refuse the emblem";
    const spihost::Problem problem = spihost::FromResult(3, c.emblem);
    EXPECT_EQ(problem.reason, "damaged emblem");
    EXPECT_NE(problem.detail.find(c.explanation), std::string::npos) << problem.detail;
  }
}

// Collects the .ebm files below both folders. Errors end the walk of a folder without an
// exception, so a missing folder gives no files; the tests that use the list therefore check that
// they saw enough of them.
std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* root : {SAMPLES_DIR, TEST_DATA_DIR}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file() && it->path().extension() == ".ebm") files.push_back(it->path());
    }
  }
  return files;
}

// On every emblem of the corpus, the host's reading agrees with the
// module's result: refused where the module refuses, accepted where it
// decodes, and a picture of the size the header gives.
TEST(Reading, AgreesWithTheModuleOnEveryCorpusFile) {
  const auto files = CorpusFiles();
  // A wrong path or an empty folder would leave the loop below nothing to check, and the test
  // would pass.
  ASSERT_GT(files.size(), 50u);
  int broken = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    Bytes data = fixture::ReadFileBytes(path.string());
    // The module decodes the bytes, and the host is then asked twice about the same bytes: to
    // explain the module's result, and to read the size from the header without decoding the
    // picture.
    const fixture::Picture picture = fixture::DecodeMemory(data);
    const spihost::Problem problem = spihost::FromResult(picture.result, data);
    const spihost::EmblemSize size = spihost::PeekEmblemSize(data);
    // 0 means decoded, 2 not an emblem, 3 broken data. Another result on a corpus file is a
    // failure in itself.
    switch (picture.result) {
      case 0:
        EXPECT_FALSE(problem.Failed());
        EXPECT_TRUE(size.known);
        EXPECT_EQ(size.width, picture.Width());
        EXPECT_EQ(size.rows, picture.Height());
        break;
      case 2:
        EXPECT_EQ(problem.reason, "not an emblem");
        break;
      case 3:
        ++broken;
        // The core refuses it too, and names why: no fallback words.
        EXPECT_EQ(problem.reason, "damaged emblem");
        EXPECT_EQ(problem.detail.find("the plug-in found the data broken"), std::string::npos) << problem.detail;
        break;
      default:
        ADD_FAILURE() << "result " << picture.result;
    }
  }
  // Keeps the checks for result 3 from passing merely because no file reached them.
  EXPECT_GT(broken, 5) << "the corpus should hold broken emblems";
}

// A 9999 x 9999 emblem in a few hundred bytes: the estimate covers the
// module's pixel block, which the host keeps while it encodes, and a scaled
// output counts.
TEST(Reading, EstimatesTheMemoryOfAConversion) {
  fixture::Bmp bmp;
  bmp.width = 9999;
  bmp.height = 9999;
  bmp.bitCount = 8;
  bmp.compression = 1;  // RLE8: an end-of-picture code alone
  // Two palette entries in place of the 256 that 8 bits allow keep the file small.
  bmp.clrUsed = 2;
  bmp.palette = fixture::Palette({0, 0xFFFFFF});
  bmp.pixels = {0x00, 0x01};
  bmp.sizeImage = 2;
  const Bytes emblem = fixture::Emblem(bmp);
  // The emblem is tiny beside the picture it describes, so an estimate based on the file's size
  // would fall far short.
  ASSERT_LT(emblem.size(), 2000u);
  const spihost::EmblemSize size = spihost::PeekEmblemSize(emblem);
  ASSERT_TRUE(size.known);
  EXPECT_EQ(size.width, 9999);
  EXPECT_EQ(size.rows, 9999);
  // A row is 29997 bytes padded to 30000, which makes a pixel block of 299970000 bytes. The sums
  // are done in 64 bits, as the larger outputs below need room too.
  const std::uint64_t row = (3 * 9999 + 3) & ~3u;
  const std::uint64_t pixelBytes = row * 9999;
  // The arguments after the size are the scale, whether the output is a BMP, and whether it has
  // alpha.
  EXPECT_GE(spihost::ConversionBytes(size, 1, false, false), pixelBytes);
  // At scale 2 it is past the host's limit on an output: encoding fails
  // before it takes memory, so only decoding counts.
  EXPECT_LT(spihost::ConversionBytes(size, 2, true, false), pixelBytes + (std::uint64_t{8} << 20));

  // Scaled outputs count: 2000 x 2000 as a BMP at scale 8 is a file of
  // 16000 x 16000 pixels beside the pixel block.
  bmp.width = 2000;
  bmp.height = 2000;
  const spihost::EmblemSize smaller = spihost::PeekEmblemSize(fixture::Emblem(bmp));
  ASSERT_TRUE(smaller.known);
  // Rows of 6000 bytes need no padding, so this block takes 12000000 bytes.
  const std::uint64_t smallerPixels = std::uint64_t{6000} * 2000;
  // The scaled rows of 48000 bytes need no padding either: 768000000 bytes of pixels after 54
  // bytes of headers.
  const std::uint64_t file = 54 + std::uint64_t{16000} * 3 * 16000;
  EXPECT_GE(spihost::ConversionBytes(smaller, 8, true, false), smallerPixels + file);
  // An upper bound as well. The pixel block and a BMP of the same size come to about 24 million
  // bytes, so an estimate past 40 MiB would hold back jobs that could run side by side.
  EXPECT_LT(spihost::ConversionBytes(smaller, 1, true, false), std::uint64_t{40} << 20);
  // A PNG with alpha may take four bytes a pixel.
  EXPECT_GE(spihost::ConversionBytes(smaller, 8, false, true), smallerPixels + std::uint64_t{16000} * 16000 * 4);
  // A picture the module refuses takes no working memory.
  EXPECT_FALSE(spihost::PeekEmblemSize(Bytes{1, 2, 3}).known);
  // The scale of 8 must make no difference when the size is unknown; what remains is the fixed
  // part of the estimate.
  EXPECT_LT(spihost::ConversionBytes(spihost::PeekEmblemSize(Bytes{1, 2, 3}), 8, true, false), std::uint64_t{8} << 20);
}

// ------------------------------------------------------------ names

TEST(Text, NamesWithControlCharactersAreShownEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // Spaces, quotes and backslashes alone leave a name as it is. One control character or one byte
  // that is not UTF-8 puts the whole name into the shell's $'...' form, where quotes and
  // backslashes are escaped too. C2 9B is valid UTF-8 but encodes a control character, so it is
  // escaped. Its literal is split because "\x9b31" would be read as one long hex escape.
  const Case cases[] = {
      {"guild.ebm", "guild.ebm"},
      {"with space's\\.ebm", "with space's\\.ebm"},
      {"caf\xc3\xa9.ebm", "caf\xc3\xa9.ebm"},
      {"x\x1b]0;TITLE\a.ebm", "$'x\\e]0;TITLE\\a.ebm'"},
      {"a\nspihost: converted 9 of 9", "$'a\\nspihost: converted 9 of 9'"},
      {"tab\there\r", "$'tab\\there\\r'"},
      {"bad\xff.ebm", "$'bad\\xff.ebm'"},
      {"c1\xc2\x9b" "31m", "$'c1\\xc2\\x9b31m'"},
      {"del\x7f", "$'del\\x7f'"},
      {"it's\x01\\", "$'it\\'s\\x01\\\\'"},
      {"overlong\xc0\xaf", "$'overlong\\xc0\\xaf'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spihost::Shown(c.name), c.shown);
  }
}

// A JSON string as a strict reader takes it; \udcXX gives back the byte XX.
std::string DecodeJsonString(const std::string& json) {
  EXPECT_GE(json.size(), 2u);
  EXPECT_EQ(json.front(), '"');
  EXPECT_EQ(json.back(), '"');
  std::string out;
  // The bounds leave out the two quotation marks at the ends.
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    EXPECT_GE(c, 0x20) << "a raw control character";
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    const char e = json[++i];
    if (e == 'u') {
      // Reads the four hex digits after the u. Adding 4 leaves `i` on the last of them, and the
      // loop's own step moves past it.
      const unsigned v = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
      i += 4;
      // A lone low surrogate stands for a byte that was not part of valid UTF-8: DCFF - DC00 = FF.
      // Valid text has no such code point, so the two cannot be confused.
      if (v >= 0xDC80 && v <= 0xDCFF) {
        out += static_cast<char>(v - 0xDC00);
      } else {
        EXPECT_LT(v, 0x80u);
        out += static_cast<char>(v);
      }
    } else {
      EXPECT_TRUE(e == '"' || e == '\\') << e;
      out += e;
    }
  }
  return out;
}

// The names mix valid text with bytes that are not UTF-8: a stray FF, a three-byte sequence
// without its last byte, and ED A0 80, which encodes a surrogate and is therefore invalid. Each
// result has to be UTF-8 throughout and decode to the same bytes.
TEST(Text, JsonStringsAreValidUtf8AndGiveBackTheBytes) {
  for (const std::string& name : {std::string("plain.ebm"), std::string("bad\xff.ebm"),
                                 std::string("quote\"back\\slash\n\x1b"), std::string("caf\xc3\xa9 \xe2\x82\xac"),
                                 std::string("half\xe2\x82"), std::string("surrogate\xed\xa0\x80"),
                                 std::string("\x80\xfe\xff", 3)}) {
    SCOPED_TRACE(spihost::Shown(name));
    const std::string json = spihost::JsonString(name);
    // The step is taken inside the loop, by the length of the sequence found. A length of 0 means
    // invalid UTF-8 and has to stop the test, or the loop would never move on.
    for (std::size_t at = 0; at < json.size();) {
      unsigned codePoint = 0;
      const std::size_t length = spihost::Utf8SequenceAt(json, at, &codePoint);
      ASSERT_NE(length, 0u) << "not UTF-8 at " << at;
      at += length;
    }
    EXPECT_EQ(DecodeJsonString(json), name);
  }
  // Pins the exact form too; a round trip alone would also accept other spellings of the escape.
  EXPECT_EQ(spihost::JsonString("bad\xff.ebm"), "\"bad\\udcff.ebm\"");
}

// ------------------------------------------------------------ memory

TEST(Memory, SizesParseInPowersOf1024) {
  struct Case {
    const char* text;
    std::uint64_t bytes;  // 0: refused
  };
  // Units may be in either case and with or without B or iB, and a fraction is allowed: 1.5 GiB is
  // 3 x 2^29 bytes. 100K is well formed but refused as too small, while 1048576 bytes are
  // accepted.
  const Case cases[] = {
      {"512M", 512ull << 20}, {"2G", 2ull << 30},   {"1.5GiB", 3ull << 29}, {"4096k", 4ull << 20},
      {"1048576", 1ull << 20}, {"3gb", 3ull << 30}, {"1T", 1ull << 40},     {"100K", 0},
      {"", 0},                 {"lots", 0},         {"12X", 0},             {"1.2.3G", 0},
      {"-5G", 0},              {"M", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = spihost::ParseMemorySize(c.text);
    if (c.bytes == 0) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, c.bytes);
    }
  }
  EXPECT_EQ(spihost::SizeText(512), "512 bytes");
  EXPECT_EQ(spihost::SizeText(3ull << 29), "1.5 GiB");
  EXPECT_EQ(spihost::SizeText(600ull << 20), "600 MiB");
  // The default depends on the machine, so only its lower bound can be checked.
  EXPECT_GE(spihost::DefaultMemoryBudget(), 64ull << 20);
}

// With 60 of 100 held, the second thread's 50 would make 110 and has to wait, while 40 brings the
// total to exactly 100 and is granted. The order of the steps in the main thread is what makes the
// result certain.
TEST(Memory, AJobWaitsUntilItsShareIsFree) {
  spihost::MemoryBudget budget(100);
  // A request that could never be met must be refused, because waiting for it would never end.
  EXPECT_FALSE(budget.Acquire(101));  // more than the whole budget: at once
  ASSERT_TRUE(budget.Acquire(60));
  std::atomic<bool> released{false};
  std::atomic<bool> acquiredBeforeRelease{false};
  std::thread second([&] {
    ASSERT_TRUE(budget.Acquire(50));
    // Looks at the flag as soon as Acquire returns. If the share was granted while the 60 were
    // still held, `released` is false and the test fails below.
    acquiredBeforeRelease = !released;
    budget.Release(50);
  });
  // Gives the second thread time to start waiting. If it starts later, the test proves less but
  // still passes, as its 50 do not fit until the 60 are given back.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A smaller job may go ahead of one that waits. If the budget served requests strictly in order,
  // this call would block with the 60 still held by this same thread.
  EXPECT_TRUE(budget.Acquire(40));  // fits beside the 60
  budget.Release(40);
  // Set before the release. The other way round, the second thread could take its share and read
  // the flag too early, and a correct budget would fail the test.
  released = true;
  budget.Release(60);
  second.join();
  EXPECT_FALSE(acquiredBeforeRelease);
  EXPECT_EQ(budget.held(), 0u);
}


// Many workers taking and giving back shares at once never hold more than
// the budget together, and every share comes back.
TEST(Memory, SharesTakenAtOnceNeverExceedTheBudget) {
  spihost::MemoryBudget budget(1000);
  std::atomic<std::uint64_t> together{0};
  std::atomic<std::uint64_t> most{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        // Shares run from 100 to 499, so each fits the budget by itself and Acquire has no reason
        // to refuse. Worker 1 in round 2 asks for 100 + (131 + 34) % 400 = 265. Eight workers
        // together usually want more than 1000, so some have to wait.
        const std::uint64_t share = 100 + static_cast<std::uint64_t>((w * 131 + i * 17) % 400);
        ASSERT_TRUE(budget.Acquire(share));
        const std::uint64_t now = together += share;
        std::uint64_t seen = most.load();
        // Raises the maximum without a lock. When another worker changed `most` first, the
        // exchange fails, loads the newer value into `seen`, and the comparison is made again.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Taken off before the share is given back, just as it is added only after it was granted.
        // The sum counted here thus stays at or below what the budget holds; in the other order, a
        // share passed on at once would be counted twice.
        together -= share;
        budget.Release(share);
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_LE(most.load(), 1000u);
  EXPECT_EQ(budget.held(), 0u);
}

// A folder of files standing for /proc/self and the control groups.
class FakeSystem {
 public:
  // The process id keeps test programs that run at the same time apart, and clearing the folder
  // first removes what an earlier process with the same id left. Two objects alive in one process
  // would share the folder, so there may be one at a time.
  FakeSystem() : root_(fs::temp_directory_path() / ("spihost-unit-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "proc");
    fs::create_directories(root_ / "cgroup");
  }
  ~FakeSystem() { fs::remove_all(root_); }
  void Put(const std::string& name, const std::string& text) const {
    fs::create_directories((root_ / name).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before Read looks for it.
    std::ofstream(root_ / name) << text;
  }
  spihost::MemoryLimits Read() const {
    return spihost::ReadMemoryLimits((root_ / "proc").string(), (root_ / "cgroup").string());
  }

 private:
  fs::path root_;
};

// The limit of the process's own control group, and of those above it,
// under either hierarchy; the default budget is half of the lowest limit.
TEST(Memory, TheBudgetKeepsWithinTheProcesssOwnControlGroup) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint64_t group;
  };
  const std::uint64_t g = std::uint64_t{1} << 30;
  // A line "0::" gives the group in the single hierarchy, where "max" means no limit; in the older
  // one, the line listing the memory controller gives a path below cgroup/memory. The lowest limit
  // on the way up counts: 1 GiB on the job alone, but 512 MiB when the slice above it has that.
  // 9223372036854771712 is how the older controller writes "no limit", and UINT64_MAX stands for
  // none found.
  const Case cases[] = {
      {"its own group",
       {{"proc/cgroup", "0::/user.slice/job.scope\n"},
        {"cgroup/user.slice/memory.max", "max\n"},
        {"cgroup/user.slice/job.scope/memory.max", "1073741824\n"}},
       g},
      {"a group above it",
       {{"proc/cgroup", "0::/user.slice/job.scope\n"},
        {"cgroup/user.slice/memory.max", "536870912\n"},
        {"cgroup/user.slice/job.scope/memory.max", "max\n"}},
       g / 2},
      {"the root of a namespace's view",
       {{"proc/cgroup", "0::/\n"}, {"cgroup/memory.max", "2147483648\n"}},
       2 * g},
      {"the older memory controller",
       {{"proc/cgroup", "12:pids:/docker/abc\n7:cpu,memory:/docker/abc\n"},
        {"cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"cgroup/memory/docker/abc/memory.limit_in_bytes", "3221225472\n"}},
       3 * g},
      {"no limit anywhere", {{"proc/cgroup", "0::/user.slice\n"}, {"cgroup/user.slice/memory.max", "max\n"}}, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so that no group's file from the case before is left to be read.
    FakeSystem system;
    for (const auto& [name, text] : c.files) system.Put(name, text);
    const spihost::MemoryLimits limits = system.Read();
    EXPECT_EQ(limits.group, c.group);
    // None of the files gives the physical memory, yet it has to be known: it is the limit that
    // remains when no group sets one.
    EXPECT_GT(limits.physical, 0u);
  }
  // Limits are added one at a time and stay set, each lower than those before, so the budget
  // follows the newest: half of 16, 4 and 1 GiB, then of 256 MiB. The last limit of 16 MiB would
  // give 8 MiB, where the floor applies.
  spihost::MemoryLimits limits;
  limits.physical = 16 * g;
  EXPECT_EQ(spihost::BudgetFor(limits), 8 * g);
  limits.group = 4 * g;
  EXPECT_EQ(spihost::BudgetFor(limits), 2 * g);
  limits.addressSpace = g;
  EXPECT_EQ(spihost::BudgetFor(limits), g / 2);
  limits.data = g / 4;
  EXPECT_EQ(spihost::BudgetFor(limits), g / 8);
  limits.data = std::uint64_t{16} << 20;
  EXPECT_EQ(spihost::BudgetFor(limits), std::uint64_t{64} << 20);  // never below 64 MiB
}

// The least budget --memory takes: what an emblem of the usual size needs,
// which is more than the fixed part alone (so that 2M is refused).
TEST(Memory, TheLeastBudgetHoldsAnEmblemOfTheUsualSize) {
  const spihost::EmblemSize usual = spihost::PeekEmblemSize(fixture::Emblem(Plain24(24, 24)));
  ASSERT_TRUE(usual.known);
  for (const int scale : {1, 4, 64}) {
    for (const bool bmp : {false, true}) {
      SCOPED_TRACE(std::to_string(scale) + (bmp ? " bmp" : " png"));
      const std::uint64_t least = spihost::LeastMemoryBudget(scale, bmp, false);
      // Compared for equality, so that the two functions cannot drift apart: a budget that
      // --memory accepts is one that admits the usual emblem.
      EXPECT_EQ(least, spihost::ConversionBytes(usual, scale, bmp, false));
      EXPECT_GT(least, std::uint64_t{2} << 20);
    }
  }
  // At scale 64 the BMP is 1536 x 1536 pixels, about 7 million bytes, where at scale 1 it takes
  // 1782 with its headers.
  EXPECT_GT(spihost::LeastMemoryBudget(64, true, false), spihost::LeastMemoryBudget(1, true, false));
}

// ------------------------------------------------------------ writers

// The 24-bit rows of a picture as the module hands them over: bottom row
// first (or top row first), padded to 4 bytes with `padding`.
struct Block {
  int width;
  int height;
  bool bottomUp;
  std::vector<std::uint8_t> bytes;
  std::size_t stride;

  // `rgb` is asked for the colour at x, y counted from the top left, whichever way the rows are
  // stored. The stride is the row rounded up to a multiple of 4: 5 pixels are 15 bytes and take
  // 16.
  Block(int w, int h, bool up, const std::function<std::uint32_t(int, int)>& rgb, std::uint8_t padding = 0)
      : width(w), height(h), bottomUp(up), stride((3 * static_cast<std::size_t>(w) + 3) & ~std::size_t{3}) {
    // Each byte starts as padding and the pixels are written over it, which leaves the padding
    // value at the ends of the rows alone.
    bytes.assign(stride * static_cast<std::size_t>(h), padding);
    for (int y = 0; y < h; ++y) {
      // In a bottom-up block of 3 rows, the top row y = 0 goes to stored row 2.
      const int stored = up ? h - 1 - y : y;
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = rgb(x, y);
        std::uint8_t* p = &bytes[static_cast<std::size_t>(stored) * stride + 3 * static_cast<std::size_t>(x)];
        // Colours are given as RRGGBB, and a pixel is stored as blue, green, red.
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
      }
    }
  }
  // The view points into `bytes` and copies nothing, so it may be used only while the block lives.
  spihost::PictureView View() const {
    spihost::PictureView view;
    view.width = width;
    view.height = height;
    view.pixels = bytes.data();
    view.stride = stride;
    view.bottomUp = bottomUp;
    return view;
  }
};

// Each channel follows its own formula: red depends on both x and y, green on y alone, blue on
// their product. Swapped channels, mirrored rows or exchanged axes therefore change the picture.
// The pixel at x = 1, y = 0 is 250007.
std::uint32_t Pattern(int x, int y) {
  return static_cast<std::uint32_t>((x * 37 + y * 3) & 0xFF) << 16 | static_cast<std::uint32_t>((y * 29) & 0xFF) << 8 |
         static_cast<std::uint32_t>((x * y + 7) & 0xFF);
}

// What a writer puts into a sink, read back from a file in memory.
std::string Written(const std::function<bool(spihost::Sink&)>& write) {
  const int fd = ::memfd_create("spihost-unit", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create");
  // Declared outside the block below because the sink keeps working in it until Finish.
  std::vector<std::uint8_t> buffer;
  {
    spihost::Sink sink(fd, &buffer);
    // Finish has to succeed before the size is taken: bytes still waiting in the buffer would be
    // missing from the file.
    if (!write(sink) || !sink.Finish()) throw std::runtime_error("the writer failed");
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  std::string out(static_cast<std::size_t>(size), '\0');
  // Reads from offset 0 whatever the file's position, which the seek for the size left at the end.
  if (::pread(fd, out.data(), out.size(), 0) != size) throw std::runtime_error("pread");
  ::close(fd);
  return out;
}

// libpng's reading of a PNG file: RGBA rows from the top.
std::vector<std::uint8_t> DecodePng(const std::string& file, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) throw std::runtime_error(image.message);
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  // Asks libpng to convert what the file holds to RGBA, so one comparison serves files with and
  // without alpha. It has to be set before PNG_IMAGE_SIZE, which depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without gaps, so pixel x, y is found at 4 * (y * width + x).
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) throw std::runtime_error(image.message);
  return rgba;
}

std::size_t Chunks(const std::string& png, const char* type) {
  std::size_t count = 0;
  // Starts after the 8 bytes of the PNG signature and goes on while a length and a type can still
  // be read.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // The length is stored with its most significant byte first. The casts to an unsigned type
    // matter where char is signed, as a byte from 80 up would otherwise spread its sign over the
    // higher bits.
    const std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(png[at])) << 24 |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(png[at + 1])) << 16 |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(png[at + 2])) << 8 |
                               static_cast<std::uint8_t>(png[at + 3]);
    if (png.compare(at + 4, 4, type) == 0) ++count;
    // The length counts the data alone; the length field, the type and the CRC add 4 bytes each.
    // An empty chunk therefore advances by 12, and the loop cannot stand still.
    at += 12 + length;
  }
  return count;
}

// One writer, its stream kept, for pictures small and large, scaled, with
// and without alpha: each a PNG that libpng reads as the same pixels.
TEST(Writers, PngFilesHoldThePicturesPixels) {
  struct Case {
    const char* what;
    int width;
    int height;
    bool bottomUp;
    int scale;
    spihost::Transparency::Kind alpha;
    std::size_t leastIdat;
  };
  // The order matters because the writer is kept: the small picture after the 1500 x 900 one shows
  // that nothing of the larger picture or its stream carries over.
  const Case cases[] = {
      {"24 x 24", 24, 24, true, 1, spihost::Transparency::Kind::kNone, 1},
      {"1500 x 900, in many IDAT chunks", 1500, 900, true, 1, spihost::Transparency::Kind::kNone, 4},
      {"5 x 3 top-down at scale 3", 5, 3, false, 3, spihost::Transparency::Kind::kNone, 1},
      {"24 x 24 after a large one", 24, 24, true, 1, spihost::Transparency::Kind::kNone, 1},
      {"40 x 10 with the game's see-through colour", 40, 10, true, 2, spihost::Transparency::Kind::kGameRule, 1},
  };
  // Every fifth diagonal has the see-through colour, also in the cases without alpha, where it
  // must stay opaque.
  const auto colour = [](int x, int y) { return (x + y) % 5 == 0 ? 0xFF00FFu : Pattern(x, y); };
  spihost::PngWriter writer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Block block(c.width, c.height, c.bottomUp, colour);
    spihost::Transparency transparency;
    transparency.kind = c.alpha;
    const std::string png = Written([&](spihost::Sink& sink) { return writer.Write(block.View(), c.scale, transparency, sink); });
    EXPECT_GE(Chunks(png, "IDAT"), c.leastIdat);
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> rgba = DecodePng(png, &width, &height);
    ASSERT_EQ(width, c.width * c.scale);
    ASSERT_EQ(height, c.height * c.scale);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = &rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                           static_cast<std::size_t>(x))];
        // Whole-number division gives the source pixel: at scale 3, output columns 0 to 2 all come
        // from column 0. Scaling repeats pixels and never blends them.
        const std::uint32_t want = colour(x / c.scale, y / c.scale);
        ASSERT_EQ(static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2], want)
            << x << "," << y;
        // The colour was compared just above in see-through pixels as well, so the writer has to
        // keep FF00FF under an alpha of 0.
        const bool seeThrough = c.alpha != spihost::Transparency::Kind::kNone && want == 0xFF00FFu;
        ASSERT_EQ(p[3], seeThrough ? 0 : 255) << x << "," << y;
      }
    }
  }
}

// Every picture of the samples and the test corpus, as the module decodes
// it, through one writer kept from picture to picture, plain, with the
// game's see-through colour and scaled: libpng reads back the module's
// pixels exactly.
TEST(Writers, PngFilesHoldEveryCorpusPicture) {
  struct Case {
    const char* what;
    int scale;
    spihost::Transparency::Kind alpha;
  };
  const Case cases[] = {
      {"plain", 1, spihost::Transparency::Kind::kNone},
      {"the game's see-through colour", 1, spihost::Transparency::Kind::kGameRule},
      {"at scale 3", 3, spihost::Transparency::Kind::kNone},
  };
  spihost::PngWriter writer;
  int pictures = 0;
  for (const auto& path : CorpusFiles()) {
    const fixture::Picture picture = fixture::DecodeMemory(fixture::ReadFileBytes(path.string()));
    // Broken emblems have no pixels to compare; the count of decoded ones is checked at the end.
    if (picture.result != 0) continue;
    ++pictures;
    spihost::PictureView view;
    view.width = picture.Width();
    // A negative height means rows stored from the top. The view keeps the sign apart, as a
    // positive height and the direction of the rows.
    view.height = picture.Height() < 0 ? -picture.Height() : picture.Height();
    view.pixels = picture.pixels.data();
    view.stride = picture.Stride();
    view.bottomUp = picture.Height() > 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(path.string() + ", " + c.what);
      spihost::Transparency transparency;
      transparency.kind = c.alpha;
      const std::string png =
          Written([&](spihost::Sink& sink) { return writer.Write(view, c.scale, transparency, sink); });
      int width = 0;
      int height = 0;
      const std::vector<std::uint8_t> rgba = DecodePng(png, &width, &height);
      ASSERT_EQ(width, view.width * c.scale);
      ASSERT_EQ(height, view.height * c.scale);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::uint8_t* p = &rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                             static_cast<std::size_t>(x))];
          const std::uint32_t want = view.At(x / c.scale, y / c.scale);
          ASSERT_EQ(static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2], want)
              << x << "," << y;
          // Here the host's own rule decides which colours are see-through, so this checks that
          // the writer follows it; the test above names the colour itself.
          ASSERT_EQ(p[3], transparency.Matches(want) ? 0 : 255) << x << "," << y;
        }
      }
    }
  }
  EXPECT_GT(pictures, 50);
}

// A BMP file, byte by byte: its headers, then the rows bottom first with
// zeros to a multiple of 4, whether the module's rows are written in place
// (bottom-up, zero padding) or copied (top-down, scaled, padding not zero).
TEST(Writers, BmpFilesAreExactlyTheirHeadersAndRows) {
  struct Case {
    const char* what;
    int width;
    int height;
    bool bottomUp;
    int scale;
    std::uint8_t padding;
  };
  const Case cases[] = {
      {"5 x 3 in place", 5, 3, true, 1, 0},         {"4 x 2 in place, no padding", 4, 2, true, 1, 0},
      {"5 x 3 top-down", 5, 3, false, 1, 0},        {"5 x 3 at scale 2", 5, 3, true, 2, 0},
      {"5 x 3 with padding not zero", 5, 3, true, 1, 0xAB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Block block(c.width, c.height, c.bottomUp, Pattern, c.padding);
    const std::string bmp = Written([&](spihost::Sink& sink) { return spihost::WriteBmp(block.View(), c.scale, sink); });
    const std::size_t width = static_cast<std::size_t>(c.width * c.scale);
    const std::size_t height = static_cast<std::size_t>(c.height * c.scale);
    const std::size_t stride = (3 * width + 3) & ~std::size_t{3};
    // Starts as zeros, so header fields not set below are expected to be 0, and so is the padding
    // of each row, even when the block was filled with AB. A 5 x 3 picture takes 54 + 16 * 3 = 102
    // bytes.
    std::string want(54 + stride * height, '\0');
    // Writes the lowest `bytes` bytes of `v`, least significant first, as BMP stores its numbers.
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) want[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    want[0] = 'B';
    want[1] = 'M';
    put(2, static_cast<std::uint32_t>(want.size()), 4);
    // The pixels start after the file header of 14 bytes and the info header of 40.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<std::uint32_t>(stride * height), 4);
    // The resolution across and then down, in pixels per metre: 2835 is 72 dots an inch.
    put(38, 2835, 4);
    put(42, 2835, 4);
    for (std::size_t row = 0; row < height; ++row) {  // stored bottom row first
      // Stored row 0 is the bottom one. At scale 2 the picture is 6 rows high, so row 0 is output
      // row 5 and comes from source row 5 / 2 = 2.
      const int y = static_cast<int>((height - 1 - row) / static_cast<std::size_t>(c.scale));
      for (std::size_t x = 0; x < width; ++x) put(54 + row * stride + 3 * x, Pattern(static_cast<int>(x) / c.scale, y), 3);
    }
    EXPECT_EQ(bmp, want);
  }
}

// A sink writes every byte through short writes: a pipe takes at most its
// buffer's worth at a time.
TEST(Writers, ASinkWritesEveryByteThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::uint8_t> big(3 << 20);
  // i * 7 alone repeats every 256 bytes, so a lost or doubled block of 4096 would not show. Adding
  // i / 4096 shifts the values from block to block.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  std::string got;
  // The reader has to run beside the writer: 3 MiB do not fit in the pipe, and with nobody reading
  // the sink would wait forever.
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  });
  std::vector<std::uint8_t> buffer;
  {
    spihost::Sink sink(fds[1], &buffer);
    // A few bytes through the buffer, a large block from where it lies, then many small pieces
    // through the buffer again. The four bytes still waiting must go out before the block, or the
    // order is lost.
    sink.Put("head", 4);
    sink.PutInPlace(big.data(), big.size());
    for (int i = 0; i < 1000; ++i) sink.Put(big.data() + i, 1000);
    EXPECT_TRUE(sink.Finish());
  }
  ::close(fds[1]);
  // The reader ends once the writing end is closed and the pipe is empty. Only after the join may
  // `got` be read here.
  reader.join();
  ::close(fds[0]);
  std::string want = "head";
  want.append(reinterpret_cast<const char*>(big.data()), big.size());
  for (int i = 0; i < 1000; ++i) want.append(reinterpret_cast<const char*>(big.data()) + i, 1000);
  // Compared as a truth value because EXPECT_EQ would print both strings, over 4 million bytes
  // each; the lengths are enough to go by.
  EXPECT_TRUE(got == want) << got.size() << " bytes where " << want.size() << " were written";
}

// ------------------------------------------------------------ temporary names

TEST(TemporaryName, StaysWithinTheLimitOnANameWhateverTheOutput) {
  // With ".png" added, the lengths from 1 to 250 stay within 255 themselves, but those near the
  // top leave no room for the added parts, and 255 becomes 259, too long even before them. The
  // name has to be shortened to fit.
  for (const std::size_t length : {1u, 100u, 240u, 250u, 255u}) {
    const std::string name(length, 'n');
    const std::string temporary = spihost::TemporaryName("out/", name + ".png", 255);
    SCOPED_TRACE(length);
    // The temporary file lies in the output's own folder, and its name starts with a dot.
    ASSERT_EQ(temporary.rfind("out/.", 0), 0u);
    // The limit holds for the name alone, so the four characters of "out/" are taken off.
    EXPECT_LE(temporary.size() - 4, 255u);
    EXPECT_NE(temporary.find(".part-"), std::string::npos);
  }
  // Two names for the same output differ.
  EXPECT_NE(spihost::TemporaryName("", "a.png", 255), spihost::TemporaryName("", "a.png", 255));
}

}  // namespace
