// Writes emblems of the project's own making, the same bytes on every run:
//   make_emblems samples DIR     the sample emblems, one of each common kind
//   make_emblems batch N DIR     N emblems of mixed kinds, for benchmarks
//   make_emblems distinct N DIR  the same N emblems, each marked in its top
//                                row with its number, so that no two decode alike
//   make_emblems large N SIZE DIR
//                                N run-length emblems of SIZE x SIZE pixels
//                                (at most 9999), for benchmarks of big pictures
//
// The pictures are drawn here from simple shapes on the game's see-through
// magenta; the tests' emblem builder turns them into BMP files, run-length
// streams and zlib streams.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ebm/ebm.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bytes;

constexpr int kSize = 24;

// Index 0 is the background: magenta, which the game shows as see-through.
const std::vector<std::uint32_t> kPalette16 = {
    0xFF00FF, 0x000000, 0xFFFFFF, 0xC0C0C0, 0xD4A017, 0xB22222, 0x1E90FF, 0x228B22,
    0xFFD700, 0x8B4513, 0x4B0082, 0xFF8C00, 0x00CED1, 0x808080, 0xFF69B4, 0x2F4F4F,
};

enum class Motif { kShield, kStar, kHeart, kCross, kRing, kArrow, kMoon, kDiamond, kCount };

// Whether the point (x, y), each from -1 to 1 with y growing downwards,
// lies inside the motif.
bool Inside(Motif motif, double x, double y) {
  const double r = std::hypot(x, y);
  switch (motif) {
    case Motif::kShield: {
      if (y < -0.85 || y > 0.9) return false;
      const double half = y < 0.2 ? 0.8 : 0.8 * (1.0 - (y - 0.2) / 0.75);
      return std::fabs(x) < half;
    }
    case Motif::kStar: {
      const double angle = std::atan2(x, -y);  // 0 points up
      const double spike = std::pow((std::cos(5.0 * angle) + 1.0) / 2.0, 1.6);
      return r < 0.4 + 0.5 * spike;
    }
    case Motif::kHeart: {
      const double X = x * 1.25;
      const double Y = -y * 1.25 + 0.25;
      const double a = X * X + Y * Y - 1.0;
      return a * a * a - X * X * Y * Y * Y < 0.0;
    }
    case Motif::kCross:
      return (std::fabs(x) < 0.22 && std::fabs(y) < 0.88) ||
             (std::fabs(y + 0.2) < 0.22 && std::fabs(x) < 0.66);
    case Motif::kRing:
      return r > 0.42 && r < 0.88;
    case Motif::kArrow:
      if (y >= -0.15 && y < 0.88) return std::fabs(x) < 0.22;
      return y > -0.88 && y < -0.15 && std::fabs(x) < (y + 0.88) * 0.95;
    case Motif::kMoon:
      return r < 0.85 && std::hypot(x - 0.38, y + 0.22) > 0.62;
    case Motif::kDiamond:
      return std::fabs(x) + std::fabs(y) < 0.9;
    case Motif::kCount:
      break;
  }
  return false;
}

// A picture as palette indices, rows from the top: background 0, a black
// outline, a fill colour and a stripe of a second colour.
std::vector<int> Draw(Motif motif, int fill, int stripe) {
  auto at = [&](int px, int py) {
    if (px < 0 || py < 0 || px >= kSize || py >= kSize) return false;
    const double x = (px + 0.5) / (kSize / 2.0) - 1.0;
    const double y = (py + 0.5) / (kSize / 2.0) - 1.0;
    return Inside(motif, x, y);
  };
  std::vector<int> picture(kSize * kSize, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int index = 0;
      if (at(x, y)) {
        const bool edge = !at(x - 1, y) || !at(x + 1, y) || !at(x, y - 1) || !at(x, y + 1);
        index = edge ? 1 : ((x + y) % 7 < 2 ? stripe : fill);
      }
      picture[static_cast<std::size_t>(y * kSize + x)] = index;
    }
  }
  return picture;
}

// The picture in full colour: indices through the palette, the fill shaded
// from light at the top to dark at the bottom; the background stays exact.
std::uint32_t Shaded(const std::vector<int>& picture, int x, int y) {
  const int index = picture[static_cast<std::size_t>(y * kSize + x)];
  const std::uint32_t c = kPalette16[static_cast<std::size_t>(index)];
  if (index == 0) return c;
  const double light = 1.15 - 0.4 * y / (kSize - 1.0);
  auto channel = [&](int shift) {
    const double v = static_cast<double>((c >> shift) & 0xFF) * light + 12.0 * (index == 1 ? 0 : 1);
    return static_cast<std::uint32_t>(v > 255 ? 255 : v) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

// The picture as runs of one index, rows in stored order (bottom first).
Bytes RunLength(const std::vector<int>& picture, fixture::RunLength kind) {
  std::vector<std::vector<int>> rows;
  for (int stored = 0; stored < kSize; ++stored) {
    const auto top = picture.begin() + static_cast<std::ptrdiff_t>((kSize - 1 - stored) * kSize);
    rows.emplace_back(top, top + kSize);
  }
  return fixture::EncodeRunLength(kind, rows, fixture::RunLengthCodes::kRunsOnly);
}

// A large BI_RLE8 picture from a few kilobytes: bands of `size / 64` rows,
// the first row of each filled with runs of up to 255 pixels whose colours
// vary with the band and with `seed`; deltas step down over the rest of the
// band, which stays background.
Bytes LargeRunLength(int size, int seed) {
  fixture::Bmp bmp;
  bmp.width = size;
  bmp.height = size;
  bmp.bitCount = 8;
  bmp.compression = 1;
  bmp.clrUsed = 16;
  bmp.palette = fixture::Palette(kPalette16);
  const int band = size / 64 > 1 ? size / 64 : 1;
  fixture::RunLengthWriter s(fixture::RunLength::kRle8);
  for (int row = 0; row < size; row += band) {
    for (int x = 0, run = 0; x < size; x += run, ++seed) {
      run = 64 + (seed * 37) % 192;
      if (run > size - x) run = size - x;
      s.Run(run, 1 + (row / band + seed) % 15);
    }
    s.EndOfLine();  // column 0 of the next row
    for (int skip = band - 1; skip > 0 && row + band < size; skip -= 255) {
      s.Delta(0, skip < 255 ? skip : 255);
    }
  }
  s.EndOfPicture();
  bmp.pixels = s.bytes();
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return fixture::Emblem(bmp);
}

enum class Kind { k8Plain, kRle8, k24Plain, k4Plain, k24TopDown, kRle4, k1Plain, k16Plain, k32Plain, kCount };

Bytes Make(Kind kind, const std::vector<int>& picture) {
  fixture::Bmp bmp;
  bmp.width = kSize;
  bmp.height = kSize;
  auto index = [&](int x, int storedRow) {
    return static_cast<std::uint32_t>(picture[static_cast<std::size_t>((kSize - 1 - storedRow) * kSize + x)]);
  };
  auto colour = [&](int x, int storedRow) { return Shaded(picture, x, kSize - 1 - storedRow); };
  switch (kind) {
    case Kind::k8Plain:
      bmp.bitCount = 8;
      bmp.clrUsed = 16;
      bmp.palette = fixture::Palette(kPalette16);
      bmp.pixels = fixture::PlainRows(kSize, kSize, 8, index);
      break;
    case Kind::kRle8:
      bmp.bitCount = 8;
      bmp.compression = 1;
      bmp.clrUsed = 16;
      bmp.palette = fixture::Palette(kPalette16);
      bmp.pixels = RunLength(picture, fixture::RunLength::kRle8);
      bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
      break;
    case Kind::k24Plain:
      bmp.pixels = fixture::PlainRows(kSize, kSize, 24, colour);
      break;
    case Kind::k4Plain:
      bmp.bitCount = 4;
      bmp.palette = fixture::Palette(kPalette16);
      bmp.pixels = fixture::PlainRows(kSize, kSize, 4, index);
      break;
    case Kind::k24TopDown:
      bmp.height = -kSize;
      bmp.pixels = fixture::PlainRows(kSize, kSize, 24,
                                      [&](int x, int row) { return Shaded(picture, x, row); });
      break;
    case Kind::kRle4:
      bmp.bitCount = 4;
      bmp.compression = 2;
      bmp.palette = fixture::Palette(kPalette16);
      bmp.pixels = RunLength(picture, fixture::RunLength::kRle4);
      bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
      break;
    case Kind::k1Plain:
      bmp.bitCount = 1;
      bmp.palette = fixture::Palette({0xFF00FF, 0x1E1E64});
      bmp.pixels = fixture::PlainRows(kSize, kSize, 1,
                                      [&](int x, int row) { return index(x, row) == 0 ? 0u : 1u; });
      break;
    case Kind::k16Plain:  // 5-5-5
      bmp.bitCount = 16;
      bmp.pixels = fixture::PlainRows(kSize, kSize, 16, [&](int x, int row) {
        const std::uint32_t c = colour(x, row);
        return ((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F);
      });
      break;
    case Kind::k32Plain:
      bmp.bitCount = 32;
      bmp.pixels = fixture::PlainRows(kSize, kSize, 32, colour);
      break;
    case Kind::kCount:
      break;
  }
  return fixture::Emblem(bmp);
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  if (!fixture::WriteFileBytes(path, bytes)) {
    std::fprintf(stderr, "make_emblems: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

struct Sample {
  const char* name;
  Kind kind;
  Motif motif;
  int fill;
  int stripe;
};

// Keep in step with samples/README.md.
const Sample kSamples[] = {
    {"shield-8bit.ebm", Kind::k8Plain, Motif::kShield, 5, 4},
    {"star-rle8.ebm", Kind::kRle8, Motif::kStar, 8, 11},
    {"heart-24bit.ebm", Kind::k24Plain, Motif::kHeart, 5, 14},
    {"cross-4bit.ebm", Kind::k4Plain, Motif::kCross, 6, 2},
    {"arrow-topdown.ebm", Kind::k24TopDown, Motif::kArrow, 7, 8},
    {"ring-rle4.ebm", Kind::kRle4, Motif::kRing, 12, 6},
    {"moon-1bit.ebm", Kind::k1Plain, Motif::kMoon, 2, 2},
    {"diamond-16bit.ebm", Kind::k16Plain, Motif::kDiamond, 10, 14},
    {"sun-32bit.ebm", Kind::k32Plain, Motif::kStar, 11, 8},
};

int Usage() {
  std::fprintf(stderr, "usage: make_emblems samples DIR | make_emblems batch N DIR | make_emblems distinct N DIR | make_emblems large N SIZE DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode == "samples" && argc == 3) {
    std::filesystem::create_directories(argv[2]);
    for (const auto& s : kSamples) {
      Write(std::filesystem::path(argv[2]) / s.name, Make(s.kind, Draw(s.motif, s.fill, s.stripe)));
    }
    return 0;
  }
  if ((mode == "batch" || mode == "distinct") && argc == 4) {
    const long count = std::strtol(argv[2], nullptr, 10);
    if (count < 1) return Usage();
    std::filesystem::create_directories(argv[3]);
    constexpr int kinds = static_cast<int>(Kind::kCount);
    constexpr int motifs = static_cast<int>(Motif::kCount);
    for (long i = 0; i < count; ++i) {
      const auto kind = static_cast<Kind>(i % kinds);
      const auto motif = static_cast<Motif>((i / kinds) % motifs);
      const int fill = 2 + static_cast<int>((i / (kinds * motifs)) % 14);
      const int stripe = 2 + static_cast<int>((i / 7) % 14);
      char name[32];
      std::snprintf(name, sizeof name, "emblem-%06ld.ebm", i);
      std::vector<int> picture = Draw(motif, fill, stripe);
      if (mode == "distinct") {
        // The number's 17 bits, see-through magenta for 0 and black for 1.
        for (int bit = 0; bit < 17; ++bit) picture[static_cast<std::size_t>(bit)] = (i >> bit) & 1 ? 1 : 0;
      }
      Write(std::filesystem::path(argv[3]) / name, Make(kind, picture));
    }
    return 0;
  }
  if (mode == "large" && argc == 5) {
    const long count = std::strtol(argv[2], nullptr, 10);
    const long size = std::strtol(argv[3], nullptr, 10);
    if (count < 1 || size < 1 || size >= ebm::kExtentLimit) return Usage();
    std::filesystem::create_directories(argv[4]);
    for (long i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "large-%04ld.ebm", i);
      Write(std::filesystem::path(argv[4]) / name, LargeRunLength(static_cast<int>(size), static_cast<int>(i)));
    }
    return 0;
  }
  return Usage();
}
