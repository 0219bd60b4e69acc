// Writes the seed corpora of the fuzz targets, at build time:
//   fuzz_seed_writer OUT_DIR [BMPSUITE_DIR...]
// OUT_DIR/<target>/ receives one file per seed, in the shape the target
// takes: the DIB from the information header on (fuzz_dib), the BMP file
// (fuzz_picture), the emblem (fuzz_exports), or GetPluginInfo calls
// (fuzz_plugin_info). The emblems are every entry of the builder's named
// sets, in all three shapes where the stream inflates to a BMP file, else
// as emblems only; each BMP Suite emblem found below the given folders is
// inflated into the first two shapes (fuzz_exports reads those folders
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
  const fs::path dib = root / "fuzz_dib";
  const fs::path picture = root / "fuzz_picture";
  const fs::path exports = root / "fuzz_exports";
  const fs::path info = root / "fuzz_plugin_info";
  const fs::path pixbuf = root / "fuzz_pixbuf_loader";  // the same emblems as fuzz_exports
  for (const fs::path& dir : {dib, picture, exports, info, pixbuf}) {
    fs::create_directories(dir);
  }

  std::size_t seeds = 0;
  for (const fixture::NamedEmblem& n : fixture::AllEmblems()) {
    Write(exports, n.name, n.emblem);
    Write(pixbuf, n.name, n.emblem);
    const Bytes bmp = fixture::Inflate(n.emblem, kInflateLimit);
    if (bmp.size() > kFileHeader) {
      Write(dib, n.name, Bytes(bmp.begin() + kFileHeader, bmp.end()));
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
        Write(dib, name, Bytes(bmp.begin() + kFileHeader, bmp.end()));
      }
      ++suite;
    }
  }
  std::printf("seed writer: %zu fixtures, %zu BMP Suite files\n", seeds, suite);
  return 0;
}
