// A fixed number of GetPicture calls on one emblem, for callgrind:
//   dadazava_profile <kind> <calls> [floor|peer]
// kind: plain8 rle8 plain4 plain1 rgb16 rgb24 bitfields32, or
// rle8:<side>, rle1:<side>, rgb24:<side>. Instruction counts per call are
// the totals divided by <calls>.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/emblem_kinds.h"
#include "bench/peer_stb.h"
#include "plugin/plugin_api.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <kind> <calls> [floor|peer]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const int calls = std::atoi(argv[2]);
  const std::string mode = argc > 3 ? argv[3] : "ours";
  bench::Emblem e;
  const std::string names[7] = {"plain8", "rle8", "plain4", "plain1", "rgb16", "rgb24", "bitfields32"};
  bool found = false;
  for (int i = 0; i < 7; ++i) {
    if (kind == names[i]) {
      e = bench::TypicalEmblem(bench::kAllKinds[i]);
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
  std::vector<std::uint8_t> window(10000);
  std::vector<std::uint8_t> copy(e.outputBytes);
  for (int i = 0; i < calls; ++i) {
    if (mode == "floor" || mode == "peer") {
      uLongf length = 10000;
      uncompress(window.data(), &length, e.stream.data(), static_cast<uLong>(e.stream.size()));
      if (mode == "floor") {
        std::memcpy(copy.data(), window.data(), e.outputBytes < 10000 ? e.outputBytes : 10000);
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
