// Native side of the Windows host-check: writes the emblems that the
// Windows builds decode, and beside each what the native build made of it.
//
//   make_fixtures OUT_DIR [EMBLEM_DIR...]
//
// OUT_DIR/manifest.txt has one line per fixture:
//   NAME RESULT HEADER_BYTES PIXEL_BYTES
// NAME.ebm holds the emblem; for RESULT 0, NAME.out holds the header block
// followed by the pixel block, exactly as the native GetPicture gave them.
// Every *.ebm under each EMBLEM_DIR (the corpus, the samples) joins the
// code-made fixtures, named after the folder and its path there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace fs = std::filesystem;
using fixture::Bmp;
using fixture::Bytes;

namespace {

// The result a code-made fixture is made to have; the corpus and the
// samples take whatever the native build gives.
constexpr int kAnyResult = -100;

struct Named {
  std::string name;
  Bytes emblem;
  int intended = 0;
};

std::uint32_t Mix(int x, int row, std::uint32_t seed) {
  std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^
                    static_cast<std::uint32_t>(row) * 40503u ^ seed;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return v ^ (v >> 15);
}

std::vector<std::uint32_t> Colours(int count, std::uint32_t seed) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(Mix(i, 7, seed) & 0xFFFFFF);
  }
  return out;
}

Bmp Plain(int width, int height, int bitCount, std::uint32_t seed, bool topDown = false) {
  Bmp b;
  b.width = width;
  b.height = topDown ? -height : height;
  b.bitCount = static_cast<std::uint16_t>(bitCount);
  if (bitCount <= 8) {
    b.palette = fixture::Palette(Colours(1 << bitCount, seed));
  }
  const std::uint32_t mask = bitCount >= 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
  b.pixels = fixture::PlainRows(width, height, bitCount,
                                [&](int x, int row) { return Mix(x, row, seed) & mask; });
  return b;
}

// Code-made emblems: every depth and layout, both row orders, odd widths,
// and the container's limits.
std::vector<Named> CodeFixtures() {
  std::vector<Named> out;
  struct Case {
    const char* name;
    int width, height, bitCount;
    bool topDown;
  };
  const Case plain[] = {
      {"plain1-24x24", 24, 24, 1, false},  {"plain1-13x7-topdown", 13, 7, 1, true},
      {"plain4-24x24", 24, 24, 4, false},  {"plain4-5x3", 5, 3, 4, false},
      {"plain8-24x24", 24, 24, 8, false},  {"plain8-7x9-topdown", 7, 9, 8, true},
      {"plain16-24x24", 24, 24, 16, false}, {"plain16-5x4-topdown", 5, 4, 16, true},
      {"plain24-24x24", 24, 24, 24, false}, {"plain24-5x3", 5, 3, 24, false},
      {"plain24-1x1", 1, 1, 24, false},    {"plain24-9x2-topdown", 9, 2, 24, true},
      {"plain32-24x24", 24, 24, 32, false}, {"plain32-3x5-topdown", 3, 5, 32, true},
  };
  std::uint32_t seed = 1;
  for (const Case& c : plain) {
    out.push_back({c.name, fixture::Emblem(Plain(c.width, c.height, c.bitCount, seed++, c.topDown))});
  }

  // Bit-field masks and 5-6-5 pixels.
  {
    Bmp b = Plain(11, 6, 16, 31);
    b.compression = 3;
    b.masks = fixture::Masks(0xF800, 0x07E0, 0x001F);
    out.push_back({"bitfields16-565", fixture::Emblem(b)});
    b.masks = fixture::Masks(0x7C00, 0x03E0, 0x001F);
    out.push_back({"bitfields16-555", fixture::Emblem(b)});
    b.masks = fixture::Masks(0x0F00, 0x00F0, 0x000F);
    out.push_back({"bitfields16-444", fixture::Emblem(b)});
    b.masks = {};
    b.compression = 0x35363552;  // "R565"
    out.push_back({"r565-11x6", fixture::Emblem(b)});
  }
  {
    Bmp b = Plain(7, 5, 32, 41, true);
    b.compression = 3;
    b.masks = fixture::Masks(0x00FF0000, 0x0000FF00, 0x000000FF);
    out.push_back({"bitfields32-888", fixture::Emblem(b)});
    b.masks = fixture::Masks(0x3FF00000, 0x000FFC00, 0x000003FF);
    out.push_back({"bitfields32-101010", fixture::Emblem(b)});
  }

  // Run-length streams, written byte by byte.
  {
    Bmp b;
    b.width = 9;
    b.height = 4;
    b.bitCount = 8;
    b.compression = 1;
    b.palette = fixture::Palette(Colours(6, 51));
    b.clrUsed = 6;
    b.pixels = {
        0x04, 0x01, 0x05, 0x02, 0x00, 0x00,              // row 0: runs, end of line
        0x00, 0x03, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00,  // row 1: odd absolute run
        0x00, 0x02, 0x02, 0x01, 0x03, 0x05,              // delta, then a run
        0x00, 0x01,                                      // end of picture
    };
    // The extent test counts biSizeImage bytes of pixel data.
    b.sizeImage = static_cast<std::uint32_t>(b.pixels.size());
    out.push_back({"rle8-9x4", fixture::Emblem(b)});
    b.height = -4;
    out.push_back({"rle8-9x4-topdown", fixture::Emblem(b)});
  }
  {
    Bmp b;
    b.width = 10;
    b.height = 3;
    b.bitCount = 4;
    b.compression = 2;
    b.palette = fixture::Palette(Colours(16, 61));
    b.pixels = {
        0x05, 0x12, 0x05, 0x34, 0x00, 0x00,        // row 0: alternating nibbles
        0x00, 0x05, 0x56, 0x78, 0x90, 0x00, 0x00,  // row 1: absolute run of 5
        0x0A, 0xEF, 0x00, 0x01,                    // row 2, end of picture
    };
    b.sizeImage = static_cast<std::uint32_t>(b.pixels.size());
    out.push_back({"rle4-10x3", fixture::Emblem(b)});
  }
  {
    Bmp b;
    b.width = 12;
    b.height = 3;
    b.bitCount = 1;
    b.compression = 2;
    b.palette = fixture::Palette({0x102030, 0xF0E0D0});
    b.pixels = {
        0x06, 0x10, 0xFF, 0x06, 0x01, 0x00, 0x00,  // row 0: runs around a lone 255
        0x00, 0x03, 0x11, 0x10, 0x05, 0x11, 0x00, 0x00,  // row 1: absolute run of 3
        0x0C, 0x11, 0x00, 0x00,                    // row 2 ends the picture
    };
    b.sizeImage = static_cast<std::uint32_t>(b.pixels.size());
    out.push_back({"rle1-12x3", fixture::Emblem(b)});
  }

  // The container: limits and refusals.
  {
    // An inflated BMP of exactly 10000 bytes decodes; one byte more does not.
    Bmp b = Plain(24, 24, 24, 71);
    Bytes file = fixture::BmpFile(b);
    Bytes fit = file;
    fit.resize(10000, 0);
    out.push_back({"inflated-10000", fixture::Compress(fit)});
    Bytes over = file;
    over.resize(10001, 0);
    out.push_back({"inflated-10001", fixture::Compress(over), 3});

    Bytes emblem = fixture::Emblem(b);
    Bytes adler = emblem;
    adler.back() ^= 0x01;
    out.push_back({"bad-adler", adler, 3});
    Bytes cut(emblem.begin(), emblem.begin() + static_cast<std::ptrdiff_t>(emblem.size() / 2));
    out.push_back({"cut-stream", cut, 3});
    Bytes other = emblem;
    other[1] = 0xDA;
    out.push_back({"signature-78da", other, 2});
    Bytes trailing = emblem;
    trailing.insert(trailing.end(), 500, 0x5A);
    out.push_back({"trailing-bytes", trailing});
    Bytes zeroHeader = file;
    std::fill(zeroHeader.begin(), zeroHeader.begin() + 14, 0);
    out.push_back({"zero-file-header", fixture::Compress(zeroHeader)});
    out.push_back({"three-bytes", Bytes{0x78, 0x9C, 0x00}, 3});
    out.push_back({"not-zlib", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0}, 2});

    Bmp wide = Plain(24, 24, 24, 72);
    wide.planes = 2;
    out.push_back({"refused-planes", fixture::Emblem(wide), 3});
  }
  return out;
}

std::vector<Named> FolderFixtures(const fs::path& dir) {
  std::vector<Named> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    std::cerr << "make_fixtures: no folder '" << dir.string() << "', its emblems are left out\n";
    return out;
  }
  fs::path named = fs::absolute(dir).lexically_normal();
  if (named.filename().empty()) {
    named = named.parent_path();  // "samples/" is named "samples"
  }
  const std::string prefix = named.filename().string();
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".ebm") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string name = prefix + "-" + fs::relative(file, dir).replace_extension().generic_string();
    std::replace(name.begin(), name.end(), '/', '-');
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.push_back({name, bytes, kAnyResult});
  }
  return out;
}

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: make_fixtures OUT_DIR [EMBLEM_DIR...]\n";
    return 2;
  }
  const fs::path outDir = argv[1];
  fs::remove_all(outDir);
  fs::create_directories(outDir);

  std::vector<Named> all = CodeFixtures();
  for (int i = 2; i < argc; ++i) {
    for (Named& n : FolderFixtures(fs::path(argv[i]))) {
      all.push_back(std::move(n));
    }
  }

  std::ofstream manifest(outDir / "manifest.txt", std::ios::trunc);
  int decoded = 0;
  int unintended = 0;
  for (const Named& n : all) {
    if (n.name.find_first_of(" \t\n") != std::string::npos) {
      throw std::runtime_error("fixture name with a space: " + n.name);
    }
    Write(outDir / (n.name + ".ebm"), n.emblem);
    const fixture::Picture p = fixture::DecodeMemory(n.emblem);
    // A fixture that misses its purpose would make the comparison weaker.
    if (n.intended != kAnyResult && p.result != n.intended) {
      std::cerr << "make_fixtures: " << n.name << " decodes natively with result " << p.result
                << ", made for " << n.intended << "\n";
      ++unintended;
    }
    manifest << n.name << ' ' << p.result << ' ' << p.header.size() << ' ' << p.pixels.size() << '\n';
    if (p.result == 0) {
      Bytes both = p.header;
      both.insert(both.end(), p.pixels.begin(), p.pixels.end());
      Write(outDir / (n.name + ".out"), both);
      ++decoded;
    }
  }
  std::cout << "make_fixtures: " << all.size() << " fixtures, " << decoded << " decoded natively\n";
  return manifest && unintended == 0 ? 0 : 1;
}
