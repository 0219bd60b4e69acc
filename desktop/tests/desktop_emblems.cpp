#include "desktop/tests/desktop_emblems.h"

#include <utility>

#include "ebm/ebm.h"
#include "tests/support/fixture_sets.h"

namespace desktop_test {

namespace {

using fixture::Bmp;
using fixture::Bytes;

// A 24-bit picture of the builder's gradient, top-down for a negative height.
Bytes Rgb24(int width, int height) {
  return fixture::Emblem(fixture::PlainPicture(width, height, 24, {}, fixture::Gradient));
}

// An 8-bit picture whose 256 palette entries are the gradient's colours.
Bytes Indexed8(int width, int height) {
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < 256; ++i) {
    colours.push_back(fixture::Gradient(i, 3 * i));
  }
  return fixture::Emblem(fixture::PlainPicture(width, height, 8, fixture::Palette(colours),
                                               [](int x, int row) { return static_cast<std::uint32_t>((x + 3 * row) % 256); }));
}

// Deflate's stored blocks behind the usual header 78 9C: the stream is a
// little longer than what it holds.
Bytes Stored(const Bytes& data) {
  Bytes out = fixture::Compress(data, 0);
  out[1] = 0x9C;  // 0x789C is a multiple of 31 as well; the level bits are only a note
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::vector<NamedSource> DesktopEmblems() {
  std::vector<NamedSource> out;
  // Pictures, and refusals, of every kind the builder's named sets hold.
  for (fixture::NamedEmblem& n : fixture::AllEmblems()) {
    out.push_back({"set-" + n.name, std::move(n.emblem)});
  }
  // The shapes the thumbnail test scales: square, odd, very wide.
  out.push_back({"rgb24-24x24", Rgb24(24, 24)});
  out.push_back({"indexed8-24x24-topdown", Indexed8(24, -24)});
  out.push_back({"rgb24-odd-7x5", Rgb24(7, 5)});
  out.push_back({"rgb24-wide-301x3", Rgb24(301, 3)});
  // Only the first 10000 bytes count: junk after a whole stream is ignored.
  out.push_back({"trailing-junk", Cat(Rgb24(24, 24), Bytes(30000, 0xA5))});

  // Refused: not an emblem.
  out.push_back({"empty", {}});
  out.push_back({"two-bytes", {0x78, 0x9C}});
  out.push_back({"other-zlib-header", [] {
                   Bytes e = Rgb24(4, 4);
                   e[1] = 0xDA;
                   return e;
                 }()});
  out.push_back({"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}});
  // Refused: damaged.
  const Bytes good = Rgb24(24, 24);
  out.push_back({"cut-short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))});
  out.push_back({"bad-adler", [&good] {
                   Bytes e = good;
                   e.back() ^= 0x01;
                   return e;
                 }()});
  {
    // A BMP larger than the inflate window.
    Bmp big;
    big.width = 60;
    big.height = 60;
    big.pixels = Bytes(180 * 60, 0x33);
    out.push_back({"inflates-past-window", fixture::Emblem(big)});
  }
  {
    // A BMP of 9990 bytes (a 1 x 1 picture and bytes after it) in stored
    // blocks: the stream ends at byte 10001, one past what is read.
    Bmp big;
    big.pixels = Bytes(9990 - 54, 0);
    out.push_back({"stream-past-window", Stored(fixture::BmpFile(big))});
  }
  {
    Bmp v4;
    v4.infoSize = 108;
    v4.width = 2;
    v4.height = 2;
    v4.pixels = Bytes(68 + 16, 0);
    out.push_back({"v4-header", fixture::Emblem(v4)});
  }
  {
    Bmp wide;
    wide.width = 10000;
    wide.height = 1;
    wide.pixels = Bytes(16, 0);
    out.push_back({"too-wide", fixture::Emblem(wide)});
  }
  {
    Bmp narrow;
    narrow.width = 0;
    out.push_back({"zero-width", fixture::Emblem(narrow)});
  }
  {
    Bmp planes;
    planes.planes = 2;
    planes.pixels = Bytes(4, 0);
    out.push_back({"two-planes", fixture::Emblem(planes)});
  }
  return out;
}

std::string CoreWords(const fixture::Bytes& source) {
  ebm::EmblemWindow window;
  ebm::DibHeader dib;
  const ebm::Refusal refusal = ebm::OpenEmblem(source.data(), source.size(), &window, &dib);
  if (refusal.kind == ebm::RefusalKind::kNone) {
    return "";
  }
  char words[ebm::kRefusalWordsMax];
  ebm::RefusalWords(refusal, words, sizeof words);
  return std::string(ebm::RefusalHeading(refusal.kind)) + ": " + words;
}

}  // namespace desktop_test
