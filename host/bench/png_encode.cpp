// What a PNG of an emblem costs to encode, for choosing spihost's deflate:
// every emblem given (files, or folders searched recursively) is decoded
// by the module, its rows laid out as the PNG writer lays them out
// (unfiltered RGB), and each candidate compresses every picture in turn:
// zlib at levels 1 to 3 on a kept stream at several memory levels, libdeflate at
// levels 1 to 6 on a kept compressor, and spihost's own PNG writer whole.
// Then the same for one gallery sheet of 2048 x 2048 pixels tiled with the
// pictures. Rounds interleave the candidates; each figure is the median
// of the rounds (lowest and highest beside it) in µs per picture, and the
// compressed bytes over all pictures.
//   png_encode [-n ROUNDS] EMBLEM_OR_FOLDER...
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/src/io.h"
#include "host/src/picture.h"
#include "tests/support/decode.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> dib;  // the module's rows
  std::vector<std::uint8_t> raw;  // PNG rows: a filter byte, then RGB
  spihost::PictureView View() const {
    spihost::PictureView view;
    view.width = width;
    view.height = height;
    view.pixels = dib.data();
    view.stride = (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    view.bottomUp = true;
    return view;
  }
};

std::vector<std::uint8_t> RawRows(const spihost::PictureView& view) {
  const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(view.width);
  std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(view.height));
  for (int y = 0; y < view.height; ++y) {
    std::uint8_t* to = raw.data() + static_cast<std::size_t>(y) * rowBytes;
    const std::uint8_t* from = view.Row(y);
    *to++ = 0;
    for (int x = 0; x < view.width; ++x, from += 3) {
      *to++ = from[2];
      *to++ = from[1];
      *to++ = from[0];
    }
  }
  return raw;
}

struct Candidate {
  std::string name;
  // Compresses one picture; returns the compressed bytes (0 on failure).
  std::function<std::size_t(const Picture&)> encode;
  std::vector<double> rounds;  // µs per picture
  std::size_t bytes = 0;       // over all pictures, from the first round
};

struct ZlibKept {
  z_stream z{};
  std::vector<std::uint8_t> out;
  ZlibKept(int level, int memLevel) {
    if (deflateInit2(&z, level, Z_DEFLATED, 15, memLevel, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  }
  ~ZlibKept() { deflateEnd(&z); }
  std::size_t Encode(const std::vector<std::uint8_t>& raw) {
    deflateReset(&z);
    out.resize(deflateBound(&z, raw.size()));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
    return out.size() - z.avail_out;
  }
};

struct LibdeflateKept {
  libdeflate_compressor* c;
  std::vector<std::uint8_t> out;
  explicit LibdeflateKept(int level) : c(libdeflate_alloc_compressor(level)) {
    if (c == nullptr) std::abort();
  }
  ~LibdeflateKept() { libdeflate_free_compressor(c); }
  std::size_t Encode(const std::vector<std::uint8_t>& raw) {
    out.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    return libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Measure(const char* title, const std::vector<Picture>& pictures, int rounds, bool withLevels) {
  std::vector<std::unique_ptr<ZlibKept>> zlibs;
  std::vector<std::unique_ptr<LibdeflateKept>> deflaters;
  std::vector<Candidate> candidates;
  const int settings[][2] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 9}, {2, 2}, {2, 8}, {3, 1}, {3, 2}, {3, 8}};
  for (const auto& [level, memLevel] : settings) {
    if (!withLevels && memLevel != 8 && !(level == 1 && memLevel == 1)) continue;
    zlibs.push_back(std::make_unique<ZlibKept>(level, memLevel));
    ZlibKept* z = zlibs.back().get();
    candidates.push_back({"zlib " + std::to_string(level) + ", memLevel " + std::to_string(memLevel),
                          [z](const Picture& p) { return z->Encode(p.raw); }, {}, 0});
  }
  for (int level = 1; level <= 6; ++level) {
    deflaters.push_back(std::make_unique<LibdeflateKept>(level));
    LibdeflateKept* d = deflaters.back().get();
    candidates.push_back({"libdeflate " + std::to_string(level), [d](const Picture& p) { return d->Encode(p.raw); }, {}, 0});
  }
  spihost::PngWriter writer;
  std::vector<std::uint8_t> file;
  candidates.push_back({"spihost's PNG writer (whole file)", [&](const Picture& p) {
                          file.clear();
                          spihost::Sink sink(spihost::Sink::kInMemory, &file);
                          if (!writer.Write(p.View(), 1, spihost::Transparency{}, sink) || !sink.Finish()) return std::size_t{0};
                          return file.size();
                        }, {}, 0});
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up and counts bytes
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      Candidate& c = candidates[(k + static_cast<std::size_t>(round)) % candidates.size()];
      std::size_t bytes = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const Picture& p : pictures) bytes += c.encode(p);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      if (round == 0) {
        c.bytes = bytes;
      } else {
        c.rounds.push_back(us / static_cast<double>(pictures.size()));
      }
    }
  }
  std::printf("%s\n", title);
  std::printf("  %-36s %12s %12s %20s\n", "", "bytes", "µs/picture", "(lowest, highest)");
  for (const Candidate& c : candidates) {
    const auto [lo, hi] = std::minmax_element(c.rounds.begin(), c.rounds.end());
    std::printf("  %-36s %12zu %12.2f %9.2f, %8.2f\n", c.name.c_str(), c.bytes, Median(c.rounds), *lo, *hi);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: png_encode [-n ROUNDS] EMBLEM_OR_FOLDER...\n");
    return 2;
  }
  std::vector<fs::path> files;
  for (const std::string& input : inputs) {
    if (fs::is_directory(input)) {
      for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (entry.is_regular_file() && entry.path().extension() == ".ebm") files.push_back(entry.path());
      }
    } else {
      files.emplace_back(input);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Picture> pictures;
  for (const fs::path& path : files) {
    const fixture::Picture decoded = fixture::DecodeMemory(fixture::ReadFileBytes(path.string()));
    if (decoded.result != 0 || decoded.Height() <= 0) continue;
    Picture p;
    p.width = decoded.Width();
    p.height = decoded.Height();
    p.dib = decoded.pixels;
    p.raw = RawRows(p.View());
    pictures.push_back(std::move(p));
  }
  if (pictures.empty()) {
    std::fprintf(stderr, "no emblem decodes\n");
    return 1;
  }
  char title[160];
  std::snprintf(title, sizeof title, "%zu pictures (%zu files), %d rounds, zlib %s, libdeflate %s:", pictures.size(),
                files.size(), rounds, zlibVersion(), LIBDEFLATE_VERSION_STRING);
  Measure(title, pictures, rounds, true);

  // One gallery sheet: 2048 x 2048, the pictures tiled row after row.
  constexpr int kSide = 2048;
  Picture sheet;
  sheet.width = kSide;
  sheet.height = kSide;
  const std::size_t stride = 3 * static_cast<std::size_t>(kSide);
  sheet.dib.assign(stride * kSide, 0);
  int x = 0, y = 0, tallest = 0;
  for (std::size_t i = 0; y < kSide; ++i) {
    const Picture& p = pictures[i % pictures.size()];
    if (p.width > kSide) continue;
    if (x + p.width > kSide) {
      x = 0;
      y += tallest;
      tallest = 0;
      if (y >= kSide) break;
    }
    const spihost::PictureView from = p.View();
    for (int row = 0; row < p.height && y + row < kSide; ++row) {
      std::memcpy(&sheet.dib[static_cast<std::size_t>(kSide - 1 - y - row) * stride + 3 * static_cast<std::size_t>(x)],
                  from.Row(row), 3 * static_cast<std::size_t>(p.width));
    }
    x += p.width;
    tallest = std::max(tallest, p.height);
  }
  sheet.raw = RawRows(sheet.View());
  Measure("one sheet of 2048 x 2048 tiled with them (µs per sheet):", {sheet}, std::max(3, rounds / 5), false);
  return 0;
}
