// Writes the seed corpora of the fuzz targets, at build time:
//   fuzz_seed_writer OUT_DIR [BMPSUITE_DIR...]
// OUT_DIR/<target>/ receives one file per seed, in the shape the target
// takes: the DIB from the information header on (fuzz_dib), the BMP file
// (fuzz_picture), the emblem (fuzz_exports), or GetPluginInfo calls
// (fuzz_plugin_info). Emblems of every depth and compression come from the
// test fixture writer; each BMP Suite emblem found below the given folders is
// read in place and inflated into the first two shapes (fuzz_exports reads
// those folders directly).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bmp;
using fixture::Bytes;

void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t Colour(int x, int row) {
  return static_cast<std::uint32_t>(((x * 37 + row * 11 + 5) & 0xFF) << 16 |
                                    ((x * 13 + row * 71 + 9) & 0xFF) << 8 |
                                    ((x * 97 + row * 3 + 1) & 0xFF));
}

std::vector<std::uint32_t> Colours(int n) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Colour(i, 7));
  }
  return out;
}

Bmp Plain(int width, int height, int bits, std::uint32_t compression = 0, int colours = -1) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.compression = compression;
  if (bits <= 8) {
    const int n = colours < 0 ? 1 << bits : colours;
    bmp.clrUsed = colours < 0 ? 0 : static_cast<std::uint32_t>(colours);
    bmp.palette = fixture::Palette(Colours(n), 0x11);
  }
  const int rows = height < 0 ? -height : height;
  const auto mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  bmp.pixels = fixture::PlainRows(width, rows, bits, [&](int x, int r) {
    return bits == 24 ? Colour(x, r) : (Colour(x, r) * 2654435761u) & mask;
  });
  return bmp;
}

Bmp Rle(int width, int height, int bits, std::uint32_t compression, Bytes stream,
        int colours = -1) {
  Bmp bmp = Plain(width, height, bits, compression, colours);
  bmp.pixels = std::move(stream);
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return bmp;
}

Bmp WithMasks(Bmp bmp, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  bmp.compression = 3;
  bmp.masks = fixture::Masks(red, green, blue);
  return bmp;
}

std::vector<std::pair<std::string, Bmp>> Fixtures() {
  std::vector<std::pair<std::string, Bmp>> out;
  // Plain rows of every depth, at the usual emblem size and at odd widths.
  for (int bits : {1, 2, 4, 8, 16, 24, 32}) {
    out.emplace_back("plain" + std::to_string(bits) + "_24x24", Plain(24, 24, bits));
    out.emplace_back("plain" + std::to_string(bits) + "_5x3", Plain(5, 3, bits));
    out.emplace_back("plain" + std::to_string(bits) + "_topdown_3x-2", Plain(3, -2, bits));
  }
  out.emplace_back("pal1_clr1", Plain(10, 3, 1, 0, 1));
  out.emplace_back("pal4_clr5", Plain(3, 2, 4, 0, 5));
  out.emplace_back("pal8_clr16", Plain(7, 2, 8, 0, 16));
  out.emplace_back("pal8_clr300", Plain(4, 2, 8, 0, 300));
  out.emplace_back("pal8_clr256", Plain(4, 2, 8, 0, 256));

  // Run-length streams with every code: runs, end of line, delta, absolute
  // runs (odd and even), end of bitmap.
  out.emplace_back("rle8", Rle(8, 4, 8, 1,
                               {4, 1, 10, 7, 0, 0,                    // runs, cut at the width
                                0, 3, 1, 2, 3, 0, 0, 0,              // absolute run of 3, pad
                                0, 2, 5, 1,                          // delta
                                2, 9, 0, 0,                          // run, end of line
                                0, 4, 5, 6, 7, 8, 0, 1}));           // absolute run of 4, end
  out.emplace_back("rle8_topdown", Rle(8, -3, 8, 1, {3, 4, 0, 0, 0, 2, 1, 5, 2, 6, 0, 1}));
  out.emplace_back("rle8_unterminated", Rle(6, 3, 8, 1, {2, 1, 0, 3, 9, 8, 7}));
  out.emplace_back("rle8_delta_past_end", Rle(4, 3, 8, 1, {1, 1, 0, 2, 1, 5, 1, 2, 0, 1}));
  out.emplace_back("rle4", Rle(8, 4, 4, 2,
                               {3, 0x12, 0, 5, 0x12, 0x34, 0x50, 0,  // run, absolute 5, pad
                                0, 0, 0, 2, 2, 1, 4, 0xAB, 0, 0,     // eol, delta, run, eol
                                0, 3, 0xCD, 0xE0, 0, 1}, 13));       // absolute 3, end
  out.emplace_back("rle4_delta_past_end", Rle(4, 3, 4, 2, {0, 2, 1, 9, 2, 0x77, 0, 0}, 16));
  out.emplace_back("rle1", Rle(4, 4, 1, 2,
                               {255, 255, 2, 0x01, 0, 0,             // lone 255s, run, eol
                                254, 0x10, 0, 0,                     // long run
                                0, 1, 0x30, 0,                       // absolute 1, not end
                                0, 0, 0, 2, 0x23, 0, 0, 0}));        // absolute 2, not delta
  // (A 9999 x 9999 picture is legitimate too, but each run of it takes
  // seconds under the sanitizers; the fuzzer reaches the limits from these.)
  out.emplace_back("rle8_9999x1", Rle(9999, 1, 8, 1, {255, 3, 255, 4, 0, 1}));
  out.emplace_back("rle4_1x9999", Rle(1, -9999, 4, 2, {1, 0x50, 0, 0, 1, 0x60, 0, 1}));

  // Direct colour: fixed layouts and masks.
  out.emplace_back("rgb16_r565", Plain(3, 2, 16, 0x35363552));
  out.emplace_back("rgb16_bf555", WithMasks(Plain(3, 2, 16), 0x7C00, 0x03E0, 0x001F));
  out.emplace_back("rgb16_bf565", WithMasks(Plain(4, 3, 16), 0xF800, 0x07E0, 0x001F));
  out.emplace_back("rgb16_bf_odd", WithMasks(Plain(2, 2, 16), 0x1, 0xFFFF, 0x10000));
  out.emplace_back("rgb16_bf_zero", WithMasks(Plain(2, 1, 16), 0, 0x0FF0, 0xF));
  out.emplace_back("rgb32_bf888", WithMasks(Plain(3, 2, 32), 0xFF0000, 0xFF00, 0xFF));
  out.emplace_back("rgb32_bf10", WithMasks(Plain(2, 2, 32), 0x3FF00000, 0xFFC00, 0x3FF));
  out.emplace_back("rgb32_bf_top", WithMasks(Plain(2, 2, 32), 0xFF000000, 0x80000000, 0xF));
  out.emplace_back("rgb32_r565", Plain(2, 2, 32, 0x35363552));
  out.emplace_back("rgb24_bitfields", WithMasks(Plain(5, 2, 24), 0xFF0000, 0xFF00, 0xFF));
  out.emplace_back("rgb24_rle8", Plain(5, 2, 24, 1));
  out.emplace_back("pal8_rle4", Plain(5, 2, 8, 2));
  out.emplace_back("pal4_rle8", Plain(5, 2, 4, 1));
  out.emplace_back("pal8_bitfields", WithMasks(Plain(4, 2, 8), 1, 2, 3));

  // Declared sizes that do not cover what the rows need.
  {
    Bmp short24 = Plain(4, 4, 24);
    short24.pixels.resize(12);
    short24.sizeImage = 12;
    out.emplace_back("rgb24_short_sizeimage", short24);
    Bmp short8 = Plain(9, 5, 8);
    short8.pixels.resize(10);
    short8.sizeImage = 10;
    out.emplace_back("pal8_short_sizeimage", short8);
    Bmp short16 = Plain(3, 3, 16);
    short16.pixels.resize(6);
    short16.sizeImage = 6;
    out.emplace_back("rgb16_short_sizeimage", short16);
  }
  // Headers just outside the accepted subset.
  {
    Bmp v4 = Plain(2, 2, 24);
    v4.infoSize = 108;
    out.emplace_back("rgb24_v4_header", v4);
    Bmp planes = Plain(2, 2, 24);
    planes.planes = 2;
    out.emplace_back("rgb24_planes2", planes);
    Bmp huge = Plain(2, 2, 8);
    huge.clrUsed = 0x80000000u;
    out.emplace_back("pal8_clr_huge", huge);
    Bmp wide = Plain(1, 1, 24);
    wide.width = 10000;
    out.emplace_back("rgb24_width10000", wide);
  }
  return out;
}

bool Inflate(const Bytes& emblem, Bytes* bmp) {
  uLongf length = 1 << 20;
  bmp->assign(length, 0);
  if (uncompress(bmp->data(), &length, emblem.data(), static_cast<uLong>(emblem.size())) != Z_OK) {
    return false;
  }
  bmp->resize(length);
  return true;
}

Bytes Call(std::int32_t index, std::int32_t bufLen) {
  Bytes out;
  fixture::PutU32(out, static_cast<std::uint32_t>(index));
  fixture::PutU32(out, static_cast<std::uint32_t>(bufLen));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [BMPSUITE_DIR...]\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  const fs::path dib = root / "fuzz_dib";
  const fs::path picture = root / "fuzz_picture";
  const fs::path exports = root / "fuzz_exports";
  const fs::path info = root / "fuzz_plugin_info";
  for (const fs::path& dir : {dib, picture, exports, info}) {
    fs::create_directories(dir);
  }

  std::size_t seeds = 0;
  for (const auto& [name, bmp] : Fixtures()) {
    Write(dib, name, fixture::Dib(bmp));
    Write(picture, name, fixture::BmpFile(bmp));
    Write(exports, name, fixture::Emblem(bmp));
    ++seeds;
  }

  // Sources around the container rules, for the raw exports.
  const Bytes emblem = fixture::Emblem(Plain(3, 3, 8));
  Write(exports, "signature_only", {0x78, 0x9C});
  Write(exports, "signature_and_zero", {0x78, 0x9C, 0x00});
  Write(exports, "empty", {});
  {
    Bytes trailing = emblem;
    trailing.insert(trailing.end(), 64, 0xEE);
    Write(exports, "trailing_bytes", trailing);
    Bytes other = emblem;
    other[1] = 0xDA;  // a valid zlib header, but not the emblem signature
    Write(exports, "header_78da", other);
    Bytes adler = emblem;
    adler.back() ^= 1;
    Write(exports, "bad_adler", adler);
    Bytes cut = emblem;
    cut.resize(cut.size() / 2);
    Write(exports, "cut_stream", cut);
  }

  const std::pair<std::int32_t, std::int32_t> calls[] = {
      {0, 256}, {0, 5}, {0, 3}, {0, 0}, {1, 39}, {1, 40}, {2, 6}, {3, 31},
      {4, 10}, {-1, 10}, {3, -5}, {0x7FFFFFFF, 1}, {2, 0x7FFFFFFF}, {1, -0x7FFFFFFF - 1}};
  Bytes all;
  for (const auto& [index, bufLen] : calls) {
    const Bytes one = Call(index, bufLen);
    Write(info, "call_" + std::to_string(index) + "_" + std::to_string(bufLen), one);
    all.insert(all.end(), one.begin(), one.end());
  }
  Write(info, "all_calls", all);

  // The BMP Suite emblems, read where they are.
  std::size_t suite = 0;
  for (int i = 2; i < argc; ++i) {
    const fs::path base(argv[i]);
    std::error_code error;
    if (!fs::is_directory(base, error)) {
      std::fprintf(stderr, "seed writer: no folder %s; its files are left out\n", argv[i]);
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(base, error)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".ebm") {
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Bytes bmp;
      if (!Inflate(bytes, &bmp)) {
        continue;
      }
      const std::string name = base.filename().string() + "_" +
                               entry.path().parent_path().filename().string() + "_" +
                               entry.path().stem().string();
      Write(picture, name, bmp);
      if (bmp.size() > 14) {
        Write(dib, name, Bytes(bmp.begin() + 14, bmp.end()));
      }
      ++suite;
    }
  }
  std::printf("seed writer: %zu fixtures, %zu BMP Suite files\n", seeds, suite);
  return 0;
}
