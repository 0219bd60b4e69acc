// Writes the seed corpora of the fuzz targets, at build time:
//   fuzz_seed_writer OUT_DIR [BMPSUITE_DIR...]
// OUT_DIR/<target>/ receives one file per seed, in the shape the target
// takes: the DIB from the information header on (fuzz_header, fuzz_dib),
// four bytes of target before it (fuzz_sampled), the BMP file
// (fuzz_picture), the emblem (fuzz_exports, fuzz_pixbuf_loader), or
// GetPluginInfo calls (fuzz_plugin_info). The emblems are every entry of the builder's named
// sets, in all three shapes where the stream inflates to a BMP file, else
// as emblems only; each BMP Suite emblem found below the given folders is
// inflated into the DIB and BMP shapes (fuzz_exports reads those folders
// directly).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tests/support/emblem_builder.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

constexpr std::size_t kFileHeader = 14;
// Large enough for any BMP of the sets and the suite; the module's own
// window is smaller, and the seeds may go past it.
constexpr std::size_t kInflateLimit = 1 << 20;

void Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  if (!fixture::WriteFileBytes(dir / name, bytes)) {
    std::fprintf(stderr, "seed writer: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

// fuzz_sampled's four bytes before the DIB: the target's width less 1 in
// bits 0-8 and extra stride in bits 9-11, its height less 1 in bits 16-24
// and the row order (set: top-down) in bit 31. The seeds go round these.
constexpr std::uint32_t kTargets[] = {
    7 | 7u << 16,                          // 8 x 8, bottom-up
    23 | 23u << 16 | 1u << 31,             // 24 x 24, top-down
    0,                                     // 1 x 1
    49 | 3u << 9 | 2u << 16 | 1u << 31,    // 50 x 3, three bytes more stride, top-down
    511 | 127u << 16,                      // 512 x 128, bottom-up
    2 | 1u << 9 | 300u << 16,              // 3 x 301, one byte more stride
};

// The DIB behind the n-th of those targets.
Bytes Sampled(std::size_t n, const Bytes& bmp) {
  Bytes out;
  fixture::PutU32(out, kTargets[n % (sizeof kTargets / sizeof kTargets[0])]);
  out.insert(out.end(), bmp.begin() + kFileHeader, bmp.end());
  return out;
}

// One GetPluginInfo call: the index, then the buffer length.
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
  const fs::path header = root / "fuzz_header";
  const fs::path dib = root / "fuzz_dib";
  const fs::path sampled = root / "fuzz_sampled";
  const fs::path picture = root / "fuzz_picture";
  const fs::path exports = root / "fuzz_exports";
  const fs::path info = root / "fuzz_plugin_info";
  const fs::path pixbuf = root / "fuzz_pixbuf_loader";  // the same emblems as fuzz_exports
  for (const fs::path& dir : {header, dib, sampled, picture, exports, info, pixbuf}) {
    fs::create_directories(dir);
  }

  std::size_t seeds = 0;
  for (const fixture::NamedEmblem& n : fixture::AllEmblems()) {
    Write(exports, n.name, n.emblem);
    Write(pixbuf, n.name, n.emblem);
    const Bytes bmp = fixture::Inflate(n.emblem, kInflateLimit);
    if (bmp.size() > kFileHeader) {
      Write(header, n.name, Bytes(bmp.begin() + kFileHeader, bmp.end()));
      Write(dib, n.name, Bytes(bmp.begin() + kFileHeader, bmp.end()));
      Write(sampled, n.name, Sampled(seeds, bmp));
      Write(picture, n.name, bmp);
    }
    ++seeds;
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
    for (const fs::path& file : fixture::EmblemsBelow(base)) {
      const Bytes bmp = fixture::Inflate(fixture::ReadFileBytes(file.string()), kInflateLimit);
      if (bmp.empty()) {
        continue;
      }
      const std::string name = base.filename().string() + "_" +
                               file.parent_path().filename().string() + "_" + file.stem().string();
      Write(picture, name, bmp);
      if (bmp.size() > kFileHeader) {
        Write(header, name, Bytes(bmp.begin() + kFileHeader, bmp.end()));
        Write(dib, name, Bytes(bmp.begin() + kFileHeader, bmp.end()));
        Write(sampled, name, Sampled(suite, bmp));
      }
      ++suite;
    }
  }
  std::printf("seed writer: %zu fixtures, %zu BMP Suite files\n", seeds, suite);
  return 0;
}
