// The native side of the WIC checks: what the core makes of each fixture,
// for wictest.exe to compare the decoder's answers with.
//
//   make_wic_expected FIXTURE_DIR OUT_DIR
//
// FIXTURE_DIR is what make_fixtures wrote (manifest.txt, NAME.ebm, NAME.out).
// OUT_DIR gets the hostile sources (NAME.ebm) and expected.txt, whose lines
// are
//   emblem NAME DIR KIND WIDTH HEIGHT   DIR f (FIXTURE_DIR) or h (OUT_DIR);
//                                       KIND the core's refusal, "none" when it decodes
//   sample NAME WIDTH HEIGHT            NAME.WIDTHxHEIGHT.smp in OUT_DIR: the
//                                       core's sampled decode, BGR, top row first, 3 x WIDTH a row
//   rect NAME X Y WIDTH HEIGHT          NAME.rect.px in OUT_DIR: those pixels of
//                                       the whole decode, the same way
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ebm/ebm.h"
#include "tests/support/emblem_builder.h"

namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

const char* KindName(ebm::RefusalKind kind) {
  switch (kind) {
    case ebm::RefusalKind::kNone: return "none";
    case ebm::RefusalKind::kEmpty: return "empty";
    case ebm::RefusalKind::kTooShort: return "too-short";
    case ebm::RefusalKind::kNoSignature: return "no-signature";
    case ebm::RefusalKind::kStreamCorrupt: return "stream-corrupt";
    case ebm::RefusalKind::kStreamChecksum: return "stream-checksum";
    case ebm::RefusalKind::kStreamCutShort: return "stream-cut-short";
    case ebm::RefusalKind::kStreamPastWindow: return "stream-past-window";
    case ebm::RefusalKind::kInflatesPastWindow: return "inflates-past-window";
    case ebm::RefusalKind::kHeaderCut: return "header-cut";
    case ebm::RefusalKind::kHeaderSize: return "header-size";
    case ebm::RefusalKind::kPlanes: return "planes";
    case ebm::RefusalKind::kWidth: return "width";
    case ebm::RefusalKind::kHeight: return "height";
    case ebm::RefusalKind::kBitCount: return "bit-count";
    case ebm::RefusalKind::kPaletteOrMasksBeyondData: return "palette-beyond-data";
    case ebm::RefusalKind::kPixelsBeyondData: return "pixels-beyond-data";
    case ebm::RefusalKind::kOutOfMemory: return "out-of-memory";
  }
  return "?";
}

struct Opened {
  ebm::EmblemWindow window;
  ebm::DibHeader dib;
  ebm::RefusalKind kind;
};

// The core opens the whole file, as the decoder opens what it reads of it.
void Open(const Bytes& bytes, Opened* o) {
  o->kind = ebm::OpenEmblem(bytes.data(), bytes.size(), &o->window, &o->dib).kind;
}

// The core's decode at width x height: top row first, 3 x width a row.
Bytes Decode(const Opened& o, std::int32_t width, std::int32_t height) {
  const std::size_t stride = std::size_t{3} * static_cast<std::size_t>(width);
  Bytes pixels(stride * static_cast<std::size_t>(height));
  const ebm::PixelTarget target{pixels.data(), stride, ebm::RowOrder::kTopDown, width, height,
                                ebm::PixelFormat::kBgr24};
  std::vector<std::uint8_t> work(ebm::WorkBytes(o.dib, target));
  if (!ebm::NormalizeDib(o.dib, target, work.data(), work.size())) {
    throw std::runtime_error("the core refused a target");
  }
  return pixels;
}

// The sizes a fixture is sampled at: a single pixel, half, a third of each
// side alone; never the picture's own.
std::vector<std::pair<std::int32_t, std::int32_t>> SampleSizes(std::int32_t w, std::int32_t h) {
  std::set<std::pair<std::int32_t, std::int32_t>> sizes = {
      {1, 1}, {std::max(1, w / 2), std::max(1, h / 2)}, {w, std::max(1, (h + 2) / 3)},
      {std::max(1, (w + 2) / 3), h}};
  sizes.erase({w, h});
  return {sizes.begin(), sizes.end()};
}

// A 9999 x 9999 palette picture whose run-length stream is a few hundred
// bytes: some runs across the middle, the rest blank. Its whole decode is
// 300 MB; a thumbnail of it should cost a thumbnail's memory.
Bytes HugePicture() {
  fixture::RunLengthWriter rle(fixture::RunLength::kRle8);
  const auto down = [&rle](int rows) {
    for (; rows > 0; rows -= 255) {
      rle.Delta(0, std::min(255, rows));
    }
  };
  down(4000);
  for (int band = 0; band < 40; ++band) {
    for (int x = 0; x < 9999; x += 255) {
      rle.Run(std::min(255, 9999 - x), 1 + band % 3);
    }
    rle.EndOfLine();
    down(49);
  }
  rle.EndOfPicture();
  fixture::Bmp bmp;
  bmp.width = 9999;
  bmp.height = 9999;
  bmp.bitCount = 8;
  bmp.compression = 1;
  bmp.palette = fixture::Palette({0x102030, 0xE04010, 0x20C040, 0x3050F0});
  bmp.clrUsed = 4;
  bmp.pixels = rle.bytes();
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return fixture::Emblem(bmp);
}

struct Hostile {
  const char* name;
  Bytes bytes;
};

std::vector<Hostile> HostileSources() {
  std::vector<Hostile> out;
  out.push_back({"one-byte", Bytes{0x78}});
  out.push_back({"two-bytes", Bytes{0x78, 0x9C}});
  // A stream that has not ended when the window does, 10001 bytes long.
  Bytes past = fixture::StreamEndingPastTheWindow(fixture::BmpFile(fixture::Rgb24Picture(4, 4)));
  past.resize(ebm::kEmblemWindow + 1);
  out.push_back({"bytes-10001", past});
  // A small stream that inflates to a megabyte.
  Bytes file = fixture::BmpFile(fixture::Rgb24Picture(2, 2));
  file.resize(file.size() + (1u << 20), 0);
  out.push_back({"zip-bomb", fixture::Compress(file)});
  out.push_back({"huge-9999", HugePicture()});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_wic_expected FIXTURE_DIR OUT_DIR\n";
    return 2;
  }
  const fs::path fixtureDir = argv[1];
  const fs::path outDir = argv[2];
  fs::remove_all(outDir);
  fs::create_directories(outDir);
  std::ofstream expected(outDir / "expected.txt", std::ios::trunc);

  std::vector<std::pair<std::string, char>> names;
  std::ifstream manifest(fixtureDir / "manifest.txt");
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (!name.empty()) {
      names.emplace_back(name, 'f');
    }
  }
  if (names.empty()) {
    std::cerr << "make_wic_expected: no fixtures in " << (fixtureDir / "manifest.txt").string() << "\n";
    return 1;
  }
  for (const Hostile& h : HostileSources()) {
    if (!fixture::WriteFileBytes(outDir / (std::string(h.name) + ".ebm"), h.bytes)) {
      std::cerr << "make_wic_expected: cannot write " << h.name << "\n";
      return 1;
    }
    names.emplace_back(h.name, 'h');
  }

  int samples = 0;
  auto opened = std::make_unique<Opened>();
  for (const auto& [name, dir] : names) {
    const fs::path file = (dir == 'f' ? fixtureDir : outDir) / (name + ".ebm");
    const Bytes bytes = fixture::ReadFileBytes(file.string());
    Open(bytes, opened.get());
    const std::int32_t w = opened->kind == ebm::RefusalKind::kNone ? opened->dib.width : 0;
    const std::int32_t h = opened->kind == ebm::RefusalKind::kNone ? opened->dib.height : 0;
    expected << "emblem " << name << ' ' << dir << ' ' << KindName(opened->kind) << ' ' << w << ' ' << h
             << '\n';
    if (opened->kind != ebm::RefusalKind::kNone) {
      continue;
    }
    const bool huge = std::int64_t{w} * h > 1000000;
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes =
        huge ? std::vector<std::pair<std::int32_t, std::int32_t>>{{128, 128}, {1, 1}, {w, 2}}
             : SampleSizes(w, h);
    for (const auto& [sw, sh] : sizes) {
      const std::string sampleName = name + "." + std::to_string(sw) + "x" + std::to_string(sh) + ".smp";
      if (!fixture::WriteFileBytes(outDir / sampleName, Decode(*opened, sw, sh))) {
        std::cerr << "make_wic_expected: cannot write " << sampleName << "\n";
        return 1;
      }
      expected << "sample " << name << ' ' << sw << ' ' << sh << '\n';
      ++samples;
    }
    if (huge) {
      // A rectangle across the runs, from the whole decode.
      const Bytes whole = Decode(*opened, w, h);
      const std::int32_t rx = 4990, ry = 5940, rw = 24, rh = 64;
      Bytes rect;
      for (std::int32_t y = ry; y < ry + rh; ++y) {
        const auto at = whole.begin() + (static_cast<std::ptrdiff_t>(y) * w + rx) * 3;
        rect.insert(rect.end(), at, at + rw * 3);
      }
      fixture::WriteFileBytes(outDir / (name + ".rect.px"), rect);
      expected << "rect " << name << ' ' << rx << ' ' << ry << ' ' << rw << ' ' << rh << '\n';
    }
  }
  std::cout << "make_wic_expected: " << names.size() << " emblems, " << samples << " sampled decodes\n";
  return expected ? 0 : 1;
}
