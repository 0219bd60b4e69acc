// GetPicture against its floor (zlib's uncompress plus one copy of the
// output) and a peer (stb_image after the same uncompress), on typical
// 24 x 24 emblems of every kind; how the cost grows with the picture,
// beside the machine's memset and memcpy rates; the core's own decode into
// a buffer of the caller's, full and sampled; many threads at once; and,
// given two builds of the module, the one against the other in one loop.
//
// Names: emblem/<kind>/{ours,floor,peer,paired}, grow/<family>/<side>/ours,
// core/<family>/<side>/{full,sampled128}, threads/{ours,floor}/threads:<n>,
// ab/<kind>, mem/{memset,memcpy,fresh_memset}/<bytes>. scripts/bench.sh
// turns the JSON output into the table.
//
// The same sources build against an earlier tree whose core had its
// headers before ebm/ebm.h: DADAZAVA_BENCH_CORE is then 0 and the core's
// benchmarks and column are left out.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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
#include "bench/sizes.h"
#include "plugin/plugin_api.h"
#include "winapi/portable_seam.h"

namespace {

using bench::Emblem;
using bench::kWindow;

const char* Slug(bench::Kind kind) { return bench::KindSlug(kind); }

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

// Bytes of the module's blocks alive at once at the peak of one call: the
// two it hands over, the header block and the pixel block, which it decodes
// into.
std::uint64_t ModuleBlockPeak(const Emblem& e) {
  return bench::kHeaderBlockBytes + static_cast<std::uint64_t>(e.outputBytes);
}

// The portable layer's block counter of one GetPicture call per emblem. The
// layer counts only from the first PortableResetAllocations on and never
// stops, so the counting is done in a child process and the process that
// times the calls never turns it on. -1 where the child could not tell.
std::vector<double> CountBlocksInChild(const std::vector<const Emblem*>& emblems) {
  std::vector<double> counts(emblems.size(), -1);
  int fds[2];
  if (pipe(fds) != 0) return counts;
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return counts;
  }
  if (child == 0) {
    close(fds[0]);
    for (const Emblem* e : emblems) {
      PortableResetAllocations();
      const Decoded d = Ours(*e);
      double n = static_cast<double>(PortableGetAllocationStats().allocations);
      if (d.result == 0) Release(d); else n = -1;
      if (write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  for (double& n : counts) {
    if (read(fds[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) {
      n = -1;
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return counts;
}

std::vector<const Emblem*> gCounted;  // emblems whose blocks the child counts
std::vector<double> gBlockCounts;     // in the same order

double BlocksOf(const Emblem* e) {
  for (std::size_t i = 0; i < gCounted.size(); ++i) {
    if (gCounted[i] == e) return gBlockCounts[i];
  }
  return -1;
}

// Runs one call with the heap meter on and puts its memory figures on
// `state`; the block count comes from the child (CountBlocksInChild).
bool MeasureOneCall(benchmark::State& state, const Emblem& e) {
  bench::HeapMeterStart();
  const Decoded d = Ours(e);
  if (d.result == 0) Release(d);
  const bench::HeapUse heap = bench::HeapMeterStop();
  if (d.result != 0) {
    state.SkipWithError(("GetPicture returned " + std::to_string(d.result)).c_str());
    return false;
  }
  state.counters["blocks"] = BlocksOf(&e);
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

// What every decoder of the format pays: one uncompress into a window as
// large as an emblem may inflate to, and one copy of as many bytes as the
// output holds.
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

#if DADAZAVA_BENCH_CORE
// The core's decode of a whole emblem from memory into a buffer of the
// caller's: OpenEmblem (signature, inflation, header), then NormalizeDib
// into rows of `stride` bytes, blue, green, red as GetPicture has them, at
// the picture's size or sampled to another. The rows and the decode's work
// memory are allocated once, before any timing.
struct CoreDecode {
  std::unique_ptr<ebm::EmblemWindow> window = std::make_unique<ebm::EmblemWindow>();
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> work;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;

  // Sizes the buffers for `e` at its own size (targetSide 0) or sampled to
  // targetSide x targetSide.
  CoreDecode(const Emblem& e, std::int32_t targetSide) {
    width = targetSide != 0 ? targetSide : e.width;
    height = targetSide != 0 ? targetSide : e.height;
    stride = bench::PixelRowBytes(width);
    rows.assign(stride * static_cast<std::size_t>(height), 0);
    ebm::DibHeader dib;
    if (ebm::OpenEmblem(e.stream.data(), e.stream.size(), window.get(), &dib).kind == ebm::RefusalKind::kNone) {
      work.assign(ebm::WorkBytes(dib, Target()), 0);
    }
  }

  ebm::PixelTarget Target() {
    return ebm::PixelTarget{rows.data(), stride, ebm::RowOrder::kBottomUp, width, height, ebm::PixelFormat::kBgr24};
  }

  bool Run(const Emblem& e) {
    ebm::DibHeader dib;
    if (ebm::OpenEmblem(e.stream.data(), e.stream.size(), window.get(), &dib).kind != ebm::RefusalKind::kNone) {
      return false;
    }
    return Rows(dib);
  }

  // The decoding alone, from a header already read into `dib`.
  bool Rows(const ebm::DibHeader& dib) { return ebm::NormalizeDib(dib, Target(), work.data(), work.size()); }
};
#endif

// The calls side by side in one loop, in turns, each call timed on its own:
// on a shared machine the ratios of one run are steadier than the times of
// separate runs. Counters: nanoseconds a call of each, and the ratios.
void BmPaired(benchmark::State& state, const Emblem* e) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> window(kWindow);
  std::vector<std::uint8_t> copy(e->outputBytes);
  const bench::Bytes peerStream = e->peerBmp == e->bmp ? e->stream : fixture::Compress(e->peerBmp);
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
  // The steps GetPicture takes whatever it decodes, without the header
  // reading and the row decoder: the source window filled and
  // cleared behind the stream, the same uncompress, and the two zero-filled
  // blocks it hands over (calloc, as the portable layer does), released as
  // the host does. The pixels are decoded straight into the pixel block, so
  // there is no copy.
  std::vector<std::uint8_t> sourceWindow(kWindow);
  auto runPipeline = [&] {
    std::memcpy(sourceWindow.data(), e->stream.data(), e->stream.size());
    std::memset(sourceWindow.data() + e->stream.size(), 0, kWindow - e->stream.size());
    benchmark::DoNotOptimize(sourceWindow.data());
    uLongf length = kWindow;
    benchmark::DoNotOptimize(uncompress(window.data(), &length, sourceWindow.data(),
                                        static_cast<uLong>(e->stream.size())));
    void* header = std::calloc(bench::kHeaderBlockBytes, 1);
    void* pixels = std::calloc(e->outputBytes, 1);
    benchmark::DoNotOptimize(header);
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
    std::free(header);
    std::free(pixels);
  };
#if DADAZAVA_BENCH_CORE
  // The core from memory into a warm buffer (no source window, no blocks),
  // and its row decoding alone from a header read once before the loop.
  CoreDecode core(*e, 0);
  auto runCore = [&] {
    benchmark::DoNotOptimize(core.Run(*e));
    benchmark::ClobberMemory();
  };
  CoreDecode rowsOnly(*e, 0);
  ebm::DibHeader opened;
  if (ebm::OpenEmblem(e->stream.data(), e->stream.size(), rowsOnly.window.get(), &opened).kind !=
      ebm::RefusalKind::kNone) {
    state.SkipWithError("the core refused the emblem");
    return;
  }
  auto runRows = [&] {
    benchmark::DoNotOptimize(rowsOnly.Rows(opened));
    benchmark::ClobberMemory();
  };
#else
  auto runCore = [] {};
  auto runRows = [] {};
#endif
  auto timed = [](auto& run) {
    const auto t0 = Clock::now();
    run();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  };
  // Each goes first in a sixth of the rounds.
  constexpr unsigned kTurns = 6;
  double total[kTurns] = {};  // ours, floor, peer, pipeline, core, rows
  std::uint64_t turn = 0;
  for (auto _ : state) {
    const auto first = static_cast<unsigned>(turn++ % kTurns);
    for (unsigned k = 0; k < kTurns; ++k) {
      switch ((first + k) % kTurns) {
        case 0: total[0] += timed(runOurs); break;
        case 1: total[1] += timed(runFloor); break;
        case 2: total[2] += timed(runPeer); break;
        case 3: total[3] += timed(runPipeline); break;
        case 4: total[4] += timed(runCore); break;
        default: total[5] += timed(runRows); break;
      }
    }
  }
  const auto n = static_cast<double>(state.iterations());
  const double ours = total[0];
  const double floor = total[1];
  const double peer = total[2];
  const double pipeline = total[3];
  state.counters["ours_ns"] = ours / n;
  state.counters["floor_ns"] = floor / n;
  state.counters["peer_ns"] = peer / n;
  state.counters["ours_per_floor"] = ours / floor;
  state.counters["ours_per_peer"] = ours / peer;
  state.counters["pipeline_ns"] = pipeline / n;
  state.counters["pipeline_per_floor"] = pipeline / floor;
  state.counters["ours_per_pipeline"] = ours / pipeline;
#if DADAZAVA_BENCH_CORE
  state.counters["core_ns"] = total[4] / n;
  state.counters["core_per_floor"] = total[4] / floor;
  state.counters["rows_ns"] = total[5] / n;
#endif
  state.counters["same_bmp"] = e->peerBmp == e->bmp ? 1 : 0;
}

#if DADAZAVA_BENCH_CORE
// The core alone on a large picture: into a buffer of the caller's that is
// warm (allocated once), at the picture's size or sampled to 128 x 128.
void BmCore(benchmark::State& state, const Emblem* e, std::int32_t targetSide) {
  CoreDecode core(*e, targetSide);
  if (!core.Run(*e)) {
    state.SkipWithError("the core refused the emblem");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(core.Run(*e));
    benchmark::ClobberMemory();
  }
  const auto written = static_cast<std::int64_t>(3) * core.width * core.height;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * written);
  state.counters["out_bytes"] = static_cast<double>(e->outputBytes);
  state.counters["target_bytes"] = static_cast<double>(core.rows.size());
  state.counters["stream_bytes"] = static_cast<double>(e->stream.size());
}
#endif

// Many threads decoding the typical emblems at once, each call on its own:
// every iteration of every thread decodes each kind once. Items: emblems.
// The floor in the same way shows what the machine gives without the module.
void BmThreads(benchmark::State& state, const std::vector<const Emblem*>* set, bool floorOnly) {
  std::vector<std::uint8_t> window(kWindow);
  std::vector<std::uint8_t> copy(kWindow);
  for (auto _ : state) {
    for (const Emblem* e : *set) {
      if (floorOnly) {
        uLongf length = kWindow;
        benchmark::DoNotOptimize(uncompress(window.data(), &length, e->stream.data(),
                                            static_cast<uLong>(e->stream.size())));
        std::memcpy(copy.data(), window.data(), e->outputBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      } else {
        const Decoded d = Ours(*e);
        benchmark::DoNotOptimize(d.pixels);
        Release(d);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set->size()));
}

// Two builds of the module loaded side by side (dlopen, each with its own
// symbols), GetPicture of each timed in turns on the same emblem: the
// steadiest comparison of an earlier build and a later one on a shared
// machine. The modules come from DADAZAVA_BENCH_BEFORE and
// DADAZAVA_BENCH_AFTER.
using GetPictureFn = int(WINAPI*)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR);

GetPictureFn LoadGetPicture(const char* path) {
  if (path == nullptr || *path == 0) return nullptr;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return nullptr;
  }
  return reinterpret_cast<GetPictureFn>(dlsym(module, "GetPicture"));
}

GetPictureFn gBefore = nullptr;
GetPictureFn gAfter = nullptr;

void BmBeforeAfter(benchmark::State& state, const Emblem* e) {
  using Clock = std::chrono::steady_clock;
  auto call = [e](GetPictureFn fn) {
    HLOCAL header = nullptr;
    HLOCAL pixels = nullptr;
    const auto t0 = Clock::now();
    const int rc = fn(reinterpret_cast<LPCSTR>(e->stream.data()), static_cast<LONG_PTR>(e->stream.size()),
                      1, &header, &pixels, nullptr, 0);
    benchmark::DoNotOptimize(pixels);
    std::free(header);
    std::free(pixels);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    return rc == 0 ? ns : -1e12;
  };
  double before = 0;
  double after = 0;
  std::uint64_t turn = 0;
  for (auto _ : state) {
    if (turn++ % 2 == 0) {
      before += call(gBefore);
      after += call(gAfter);
    } else {
      after += call(gAfter);
      before += call(gBefore);
    }
  }
  if (before < 0 || after < 0) {
    state.SkipWithError("a module refused the emblem");
    return;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["before_ns"] = before / n;
  state.counters["after_ns"] = after / n;
  state.counters["after_per_before"] = after / before;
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
    const std::size_t stride = bench::PixelRowBytes(w);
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
  gBefore = LoadGetPicture(std::getenv("DADAZAVA_BENCH_BEFORE"));
  gAfter = LoadGetPicture(std::getenv("DADAZAVA_BENCH_AFTER"));
  static std::vector<const Emblem*> typical;
  for (bench::Kind kind : bench::kAllKinds) {
    const Emblem* e = Keep(bench::TypicalEmblem(kind));
    typical.push_back(e);
    gCounted.push_back(e);
    const std::string base = std::string("emblem/") + Slug(kind);
    CheckAgainstPeer(Slug(kind), *e, kind != bench::Kind::kRgb16);
    benchmark::RegisterBenchmark((base + "/ours").c_str(), BmOurs, e);
    benchmark::RegisterBenchmark((base + "/floor").c_str(), BmFloor, e);
    benchmark::RegisterBenchmark((base + "/peer").c_str(), BmPeer, e);
    benchmark::RegisterBenchmark((base + "/paired").c_str(), BmPaired, e);
    if (gBefore != nullptr && gAfter != nullptr) {
      benchmark::RegisterBenchmark((std::string("ab/") + Slug(kind)).c_str(), BmBeforeAfter, e);
    }
  }
  for (bool floorOnly : {false, true}) {
    benchmark::RegisterBenchmark(floorOnly ? "threads/floor" : "threads/ours", BmThreads, &typical, floorOnly)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
  }

  std::vector<std::int64_t> sizes;
  for (int side : {8, 16, 24, 32, 40, 48, 57}) {
    const Emblem* e = Keep(bench::Growth24(side));
    gCounted.push_back(e);
    benchmark::RegisterBenchmark(("grow/rgb24/" + std::to_string(side) + "/ours").c_str(), BmOurs, e);
    sizes.push_back(e->outputBytes);
  }
  for (int side : {24, 100, 316, 1000, 3162, bench::kLargestSide}) {
    const Emblem* r8 = Keep(bench::GrowthRle8(side));
    const Emblem* r1 = Keep(bench::GrowthRle1(side));
    gCounted.push_back(r8);
    gCounted.push_back(r1);
    benchmark::RegisterBenchmark(("grow/rle8/" + std::to_string(side) + "/ours").c_str(), BmOurs, r8)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("grow/rle1/" + std::to_string(side) + "/ours").c_str(), BmOurs, r1)
        ->Unit(benchmark::kMicrosecond);
    if (side != 24) sizes.push_back(r8->outputBytes);  // 24 x 24 is among the sizes above
#if DADAZAVA_BENCH_CORE
    if (side >= 1000) {
      for (const Emblem* e : {r8, r1}) {
        const std::string base = std::string("core/") + (e == r8 ? "rle8/" : "rle1/") + std::to_string(side);
        benchmark::RegisterBenchmark((base + "/full").c_str(), BmCore, e, 0)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "/sampled128").c_str(), BmCore, e, 128)
            ->Unit(benchmark::kMicrosecond);
      }
    }
#endif
  }
  for (std::int64_t n : sizes) {
    benchmark::RegisterBenchmark("mem/memset", BmMemset)->Arg(n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("mem/memcpy", BmMemcpy)->Arg(n)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("mem/fresh_memset", BmFreshMemset)->Arg(n)->Unit(benchmark::kMicrosecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gBlockCounts = CountBlocksInChild(gCounted);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
