// A fixed number of GetPicture calls on one emblem, for callgrind:
//   dadazava_profile <kind> <calls> [ours|floor|peer|core]
// kind: plain8 rle8 plain4 rle4 plain2 plain1 rle1 rgb16 rgb24
// bitfields32, or rle8:<side>, rle1:<side>, rgb24:<side>. Instruction
// counts per call are the totals divided by <calls>. core: the core's
// decode from memory into a buffer of the caller's (OpenEmblem and
// NormalizeDib), where the tree has the core.
//   dadazava_profile <kind> --write FILE
// writes the emblem's bytes to FILE (for spihost and other hosts).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/emblem_kinds.h"
#include "bench/peer_stb.h"
#include "bench/sizes.h"
#include "plugin/plugin_api.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <kind> <calls> [ours|floor|peer|core] | <kind> --write FILE\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const bool writeFile = std::string(argv[2]) == "--write";
  const int calls = writeFile ? 0 : std::atoi(argv[2]);
  const std::string mode = argc > 3 ? argv[3] : "ours";
  bench::Emblem e;
  bool found = false;
  for (bench::Kind k : bench::kAllKinds) {
    if (kind == bench::KindSlug(k)) {
      e = bench::TypicalEmblem(k);
      found = true;
    }
  }
  const auto colon = kind.find(':');
  if (!found && colon != std::string::npos) {
    const int side = std::atoi(kind.c_str() + colon + 1);
    const std::string family = kind.substr(0, colon);
    if (family == "rle8") e = bench::GrowthRle8(side);
    if (family == "rle1") e = bench::GrowthRle1(side);
    if (family == "rgb24") e = bench::Growth24(side);
    found = !e.stream.empty();
  }
  if (!found) {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  if (writeFile) {
    std::FILE* f = argc > 3 ? std::fopen(argv[3], "wb") : nullptr;
    const bool written = f != nullptr && std::fwrite(e.stream.data(), 1, e.stream.size(), f) == e.stream.size();
    if (f != nullptr && std::fclose(f) != 0) return 1;
    return written ? 0 : 1;
  }
  std::vector<std::uint8_t> window(bench::kWindow);
  std::vector<std::uint8_t> copy(e.outputBytes);
#if DADAZAVA_BENCH_CORE
  if (mode == "core") {
    // The rows and the work memory are allocated once, as a face that
    // decodes many emblems of one size would.
    auto opened = std::make_unique<ebm::EmblemWindow>();
    const std::size_t stride = bench::PixelRowBytes(e.width);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(e.height));
    const ebm::PixelTarget target{rows.data(), stride,   ebm::RowOrder::kBottomUp,
                                  e.width,     e.height, ebm::PixelFormat::kBgr24};
    ebm::DibHeader dib;
    if (ebm::OpenEmblem(e.stream.data(), e.stream.size(), opened.get(), &dib).kind != ebm::RefusalKind::kNone) {
      std::fprintf(stderr, "the core refused the emblem\n");
      return 1;
    }
    std::vector<std::uint8_t> work(ebm::WorkBytes(dib, target));
    for (int i = 0; i < calls; ++i) {
      if (ebm::OpenEmblem(e.stream.data(), e.stream.size(), opened.get(), &dib).kind != ebm::RefusalKind::kNone ||
          !ebm::NormalizeDib(dib, target, work.data(), work.size())) {
        std::fprintf(stderr, "the core refused the emblem\n");
        return 1;
      }
    }
    return 0;
  }
#endif
  for (int i = 0; i < calls; ++i) {
    if (mode == "floor" || mode == "peer") {
      uLongf length = bench::kWindow;
      uncompress(window.data(), &length, e.stream.data(), static_cast<uLong>(e.stream.size()));
      if (mode == "floor") {
        std::memcpy(copy.data(), window.data(), e.outputBytes < bench::kWindow ? e.outputBytes : bench::kWindow);
      } else {
        int w = 0;
        int h = 0;
        bench::PeerFree(bench::PeerDecodeRgb(window.data(), length, &w, &h));
      }
      continue;
    }
    HLOCAL header = nullptr;
    HLOCAL pixels = nullptr;
    const int rc = GetPicture(reinterpret_cast<LPCSTR>(e.stream.data()),
                              static_cast<LONG_PTR>(e.stream.size()), 1, &header, &pixels, nullptr, 0);
    if (rc != 0) {
      std::fprintf(stderr, "GetPicture returned %d\n", rc);
      return 1;
    }
    std::free(header);
    std::free(pixels);
  }
  return 0;
}
