// GetPicture against its floor (zlib's uncompress plus one copy of the
// output) and a peer (stb_image after the same uncompress), on typical
// 24 x 24 emblems of every kind; and how the cost grows with the picture,
// beside the machine's memset and memcpy rates.
//
// Names: emblem/<kind>/{ours,floor,peer,paired}, grow/<family>/<side>/ours,
// mem/{memset,memcpy,fresh_memset}/<bytes>. scripts/bench.sh turns the JSON
// output into the table.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/emblem_kinds.h"
#include "bench/heap_meter.h"
#include "bench/peer_stb.h"
#include "plugin/plugin_api.h"
#include "winapi/portable_seam.h"

namespace {

using bench::Emblem;

constexpr std::size_t kWindow = 10000;

const char* Slug(bench::Kind kind) {
  switch (kind) {
    case bench::Kind::kPlain8: return "plain8";
    case bench::Kind::kRle8: return "rle8";
    case bench::Kind::kPlain4: return "plain4";
    case bench::Kind::kPlain1: return "plain1";
    case bench::Kind::kRgb16: return "rgb16";
    case bench::Kind::kRgb24: return "rgb24";
    case bench::Kind::kBitfields32: return "bitfields32";
  }
  return "?";
}

struct Decoded {
  int result;
  HLOCAL header;
  HLOCAL pixels;
};

inline Decoded Ours(const Emblem& e) {
  Decoded d{};
  d.result = GetPicture(reinterpret_cast<LPCSTR>(e.stream.data()),
                        static_cast<LONG_PTR>(e.stream.size()), 1, &d.header, &d.pixels, nullptr, 0);
  return d;
}

// The host's part: off Windows the two blocks are released with free().
inline void Release(const Decoded& d) {
  std::free(d.header);
  std::free(d.pixels);
}

// The module's blocks, from the sizes the CanonicalDib headers declare:
// the 8-bit working block (palette pictures only, else 0), the 24-bit one,
// and the two output blocks.
struct BlockSizes {
  std::uint64_t dib8;
  std::uint64_t dib24;
  std::uint64_t output;  // header block and pixel block together
};

BlockSizes BlockSizesOf(const Emblem& e) {
  const std::uint8_t* h = e.bmp.data() + 14;
  const unsigned bits = static_cast<unsigned>(h[14] | (h[15] << 8));
  const auto w = static_cast<std::uint64_t>(e.width);
  const auto rows = static_cast<std::uint64_t>(e.height);
  BlockSizes b{0, 40 + ((3 * w + 3) & ~3ull) * rows, 40 + static_cast<std::uint64_t>(e.outputBytes)};
  if (bits <= 8) {
    const std::uint64_t used = static_cast<std::uint64_t>(h[32]) | (static_cast<std::uint64_t>(h[33]) << 8) |
                               (static_cast<std::uint64_t>(h[34]) << 16) |
                               (static_cast<std::uint64_t>(h[35]) << 24);
    std::uint64_t entries = 1ull << bits;
    if (used != 0 && used < entries) entries = used;
    b.dib8 = 40 + 4 * entries + ((w + 3) & ~3ull) * rows;
  }
  return b;
}

// Bytes of the module's blocks at their peak: for a palette picture the
// 8-bit and the 24-bit block live together during expansion; then the
// 24-bit block and the two output blocks.
std::uint64_t ModuleBlockPeak(const Emblem& e) {
  const BlockSizes b = BlockSizesOf(e);
  return std::max(b.dib8 + b.dib24, b.dib24 + b.output);
}

// Runs one call with the meters on and puts its memory figures on `state`.
bool MeasureOneCall(benchmark::State& state, const Emblem& e) {
  PortableResetAllocations();
  bench::HeapMeterStart();
  const Decoded d = Ours(e);
  const PortableAllocationStats blocks = PortableGetAllocationStats();
  if (d.result == 0) Release(d);
  const bench::HeapUse heap = bench::HeapMeterStop();
  if (d.result != 0) {
    state.SkipWithError(("GetPicture returned " + std::to_string(d.result)).c_str());
    return false;
  }
  state.counters["blocks"] = static_cast<double>(blocks.allocations);
  state.counters["heap_peak"] = static_cast<double>(heap.peakBytes);
  state.counters["heap_allocs"] = static_cast<double>(heap.allocations);
  state.counters["block_peak"] = static_cast<double>(ModuleBlockPeak(e));
  state.counters["out_bytes"] = static_cast<double>(e.outputBytes);
  state.counters["stream_bytes"] = static_cast<double>(e.stream.size());
  state.counters["bmp_bytes"] = static_cast<double>(e.bmp.size());
  return true;
}

void BmOurs(benchmark::State& state, const Emblem* e) {
  if (!MeasureOneCall(state, *e)) return;
  for (auto _ : state) {
    const Decoded d = Ours(*e);
    benchmark::DoNotOptimize(d.pixels);
    Release(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * e->outputBytes);
}

// What every decoder of the format pays: one uncompress into a window of
// 10000 bytes, and one copy of as many bytes as the output holds.
void BmFloor(benchmark::State& state, const Emblem* e) {
  std::vector<std::uint8_t> window(kWindow);
  std::vector<std::uint8_t> copy(e->outputBytes);
  for (auto _ : state) {
    uLongf length = kWindow;
    const int rc = uncompress(window.data(), &length, e->stream.data(),
                              static_cast<uLong>(e->stream.size()));
    benchmark::DoNotOptimize(rc);
    std::memcpy(copy.data(), window.data(), e->outputBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * e->outputBytes);
}

// stb_image on the same inflated BMP (for BI_RLE8, which stb cannot read,
// on the plain 8-bit file with the same pixels), after the same uncompress.
void BmPeer(benchmark::State& state, const Emblem* e) {
  std::vector<std::uint8_t> window(kWindow);
  const bool samePicture = e->peerBmp == e->bmp;
  const Emblem* own = e;
  bench::Bytes peerStream;
  if (!samePicture) peerStream = fixture::Compress(e->peerBmp);
  const bench::Bytes& stream = samePicture ? own->stream : peerStream;
  state.counters["same_bmp"] = samePicture ? 1 : 0;
  for (auto _ : state) {
    uLongf length = kWindow;
    uncompress(window.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    int w = 0;
    int h = 0;
    std::uint8_t* rgb = bench::PeerDecodeRgb(window.data(), length, &w, &h);
    if (rgb == nullptr) {
      state.SkipWithError((std::string("stb_image: ") + bench::PeerFailure()).c_str());
      break;
    }
    benchmark::DoNotOptimize(rgb);
    bench::PeerFree(rgb);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * e->outputBytes);
}

// The three side by side in one loop, in turns, each call timed on its own:
// on a shared machine the ratios of one run are steadier than the times of
// separate runs. Counters: nanoseconds a call of each, and the ratios.
void BmPaired(benchmark::State& state, const Emblem* e) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> window(kWindow);
  std::vector<std::uint8_t> copy(e->outputBytes);
  const bench::Bytes peerStream = e->peerBmp == e->bmp ? e->stream : fixture::Compress(e->peerBmp);
  double ours = 0;
  double floor = 0;
  double peer = 0;
  auto runOurs = [&] {
    const Decoded d = Ours(*e);
    benchmark::DoNotOptimize(d.pixels);
    Release(d);
  };
  auto runFloor = [&] {
    uLongf length = kWindow;
    benchmark::DoNotOptimize(uncompress(window.data(), &length, e->stream.data(),
                                        static_cast<uLong>(e->stream.size())));
    std::memcpy(copy.data(), window.data(), e->outputBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  };
  auto runPeer = [&] {
    uLongf length = kWindow;
    uncompress(window.data(), &length, peerStream.data(), static_cast<uLong>(peerStream.size()));
    int w = 0;
    int h = 0;
    std::uint8_t* rgb = bench::PeerDecodeRgb(window.data(), length, &w, &h);
    benchmark::DoNotOptimize(rgb);
    bench::PeerFree(rgb);
  };
  // The pipeline's own steps without its decoding loops: the source window
  // cleared behind the copied stream, the same uncompress, the zero-filled
  // blocks of the sizes GetPicture takes (the 8-bit working block only for
  // palette pictures) and the copy into the pixel block.
  const BlockSizes sizes = BlockSizesOf(*e);
  std::vector<std::uint8_t> sourceWindow(kWindow);
  auto runPipeline = [&] {
    std::memcpy(sourceWindow.data(), e->stream.data(), e->stream.size());
    std::memset(sourceWindow.data() + e->stream.size(), 0, kWindow - e->stream.size());
    benchmark::DoNotOptimize(sourceWindow.data());
    uLongf length = kWindow;
    benchmark::DoNotOptimize(uncompress(window.data(), &length, sourceWindow.data(),
                                        static_cast<uLong>(e->stream.size())));
    void* dib8 = sizes.dib8 != 0 ? std::calloc(sizes.dib8, 1) : nullptr;
    benchmark::DoNotOptimize(dib8);
    void* dib24 = std::calloc(sizes.dib24, 1);
    benchmark::DoNotOptimize(dib24);
    std::free(dib8);
    void* header = std::calloc(40, 1);
    void* pixels = std::calloc(e->outputBytes, 1);
    std::memcpy(header, dib24, 40);
    std::memcpy(pixels, static_cast<std::uint8_t*>(dib24) + 40, e->outputBytes);
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
    std::free(dib24);
    std::free(header);
    std::free(pixels);
  };
  double pipeline = 0;
  auto timed = [](auto& run) {
    const auto t0 = Clock::now();
    run();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  };
  std::uint64_t turn = 0;
  for (auto _ : state) {
    switch (turn++ % 4) {  // each goes first in a quarter of the rounds
      case 0:
        ours += timed(runOurs); floor += timed(runFloor); peer += timed(runPeer);
        pipeline += timed(runPipeline);
        break;
      case 1:
        floor += timed(runFloor); peer += timed(runPeer); pipeline += timed(runPipeline);
        ours += timed(runOurs);
        break;
      case 2:
        peer += timed(runPeer); pipeline += timed(runPipeline); ours += timed(runOurs);
        floor += timed(runFloor);
        break;
      default:
        pipeline += timed(runPipeline); ours += timed(runOurs); floor += timed(runFloor);
        peer += timed(runPeer);
        break;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_ns"] = ours / n;
  state.counters["floor_ns"] = floor / n;
  state.counters["peer_ns"] = peer / n;
  state.counters["ours_per_floor"] = ours / floor;
  state.counters["ours_per_peer"] = ours / peer;
  state.counters["pipeline_ns"] = pipeline / n;
  state.counters["pipeline_per_floor"] = pipeline / floor;
  state.counters["ours_per_pipeline"] = ours / pipeline;
  state.counters["same_bmp"] = e->peerBmp == e->bmp ? 1 : 0;
}

// The machine's rates on warm buffers of the given size, and on memory
// fresh from the allocator (what a new large block costs to fill).
void BmMemset(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[n]);
  std::memset(buffer.get(), 1, n);
  int v = 0;
  for (auto _ : state) {
    std::memset(buffer.get(), ++v & 0xFF, n);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BmMemcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<std::uint8_t[]> from(new std::uint8_t[n]);
  std::unique_ptr<std::uint8_t[]> to(new std::uint8_t[n]);
  std::memset(from.get(), 1, n);
  std::memset(to.get(), 2, n);
  for (auto _ : state) {
    std::memcpy(to.get(), from.get(), n);
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BmFreshMemset(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(n));
    std::memset(p, 1, n);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    std::free(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Our output against stb's, pixel for pixel, where both promise the same
// colours (stb widens 5-bit fields by bit replication, the module by
// shifting, so 16-bit pictures differ by design).
void CheckAgainstPeer(const std::string& name, const Emblem& e, bool expectEqual) {
  const Decoded d = Ours(e);
  int w = 0;
  int h = 0;
  std::uint8_t* rgb = bench::PeerDecodeRgb(e.peerBmp.data(), e.peerBmp.size(), &w, &h);
  std::string verdict;
  if (d.result != 0) {
    verdict = "GetPicture returned " + std::to_string(d.result);
  } else if (rgb == nullptr) {
    verdict = std::string("stb_image refused: ") + bench::PeerFailure();
  } else if (w != e.width || h != e.height) {
    verdict = "sizes differ";
  } else {
    const auto* px = static_cast<const std::uint8_t*>(d.pixels);
    const std::size_t stride = (3 * static_cast<std::size_t>(w) + 3) & ~static_cast<std::size_t>(3);
    std::size_t differ = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* o = px + static_cast<std::size_t>(h - 1 - y) * stride + 3 * static_cast<std::size_t>(x);
        const std::uint8_t* p = rgb + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
        if (o[0] != p[2] || o[1] != p[1] || o[2] != p[0]) ++differ;
      }
    }
    verdict = differ == 0 ? "same pixels" : std::to_string(differ) + " pixels differ";
    if (!expectEqual) verdict += " (differences expected)";
  }
  if (rgb != nullptr) bench::PeerFree(rgb);
  if (d.result == 0) Release(d);
  std::fprintf(stderr, "check %-12s %s\n", name.c_str(), verdict.c_str());
}

std::vector<std::unique_ptr<Emblem>> gEmblems;

const Emblem* Keep(Emblem e) {
  gEmblems.push_back(std::make_unique<Emblem>(std::move(e)));
  return gEmblems.back().get();
}

}  // namespace

int main(int argc, char** argv) {
  for (bench::Kind kind : bench::kAllKinds) {
    const Emblem* e = Keep(bench::TypicalEmblem(kind));
    const std::string base = std::string("emblem/") + Slug(kind);
    CheckAgainstPeer(Slug(kind), *e, kind != bench::Kind::kRgb16);
    benchmark::RegisterBenchmark((base + "/ours").c_str(), BmOurs, e);
    benchmark::RegisterBenchmark((base + "/floor").c_str(), BmFloor, e);
    benchmark::RegisterBenchmark((base + "/peer").c_str(), BmPeer, e);
    benchmark::RegisterBenchmark((base + "/paired").c_str(), BmPaired, e);
  }

  std::vector<std::int64_t> sizes;
  for (int side : {8, 16, 24, 32, 40, 48, 57}) {
    const Emblem* e = Keep(bench::Growth24(side));
    benchmark::RegisterBenchmark(("grow/rgb24/" + std::to_string(side) + "/ours").c_str(), BmOurs, e);
    sizes.push_back(e->outputBytes);
  }
  for (int side : {24, 100, 316, 1000, 3162, 9999}) {
    const Emblem* r8 = Keep(bench::GrowthRle8(side));
    const Emblem* r1 = Keep(bench::GrowthRle1(side));
    benchmark::RegisterBenchmark(("grow/rle8/" + std::to_string(side) + "/ours").c_str(), BmOurs, r8)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("grow/rle1/" + std::to_string(side) + "/ours").c_str(), BmOurs, r1)
        ->Unit(benchmark::kMicrosecond);
    if (side != 24) sizes.push_back(r8->outputBytes);  // 24 x 24 is among the sizes above
  }
  for (std::int64_t n : sizes) {
    benchmark::RegisterBenchmark("mem/memset", BmMemset)->Arg(n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("mem/memcpy", BmMemcpy)->Arg(n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("mem/fresh_memset", BmFreshMemset)->Arg(n)->Unit(benchmark::kMicrosecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
