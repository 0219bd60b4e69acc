// Overlapping calls: many threads decode every kind of emblem at once, each
// starting at a different one, through GetPicture and through the core
// directly (one shared source, a window and rows of each thread's own), and
// every result, header, refusal and pixel is the one a single thread gets.
// Run under ThreadSanitizer (the tsan preset) this also shows that no call
// writes what another call reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ebm/ebm.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"
#include "winapi/portable_seam.h"

using namespace ebm;

namespace {

// At least eight threads, started together, each checking every case
// `rounds` times in an order of its own (offset by `spread` a thread):
// `check(i)` says how case i differs from what one thread gave, or "".
// Each thread stops at its first difference, which the test reports.
template <typename Check>
void ExpectAllThreadsAgree(int rounds, std::size_t spread, std::size_t cases, Check check) {
  const unsigned threads = std::max(8u, std::thread::hardware_concurrency());
  std::vector<std::string> faults(threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ++ready;
      while (ready.load() < static_cast<int>(threads)) {
        std::this_thread::yield();  // start together
      }
      for (int round = 0; round < rounds && faults[t].empty(); ++round) {
        for (std::size_t k = 0; k < cases; ++k) {
          const std::size_t i = (k + t * spread + static_cast<std::size_t>(round)) % cases;
          faults[t] = check(i);
          if (!faults[t].empty()) {
            break;
          }
        }
      }
    });
  }
  for (std::thread& th : pool) {
    th.join();
  }
  for (unsigned t = 0; t < threads; ++t) {
    EXPECT_EQ(faults[t], "") << "thread " << t;
  }
}

using fixture::Bmp;
using fixture::Bytes;
using fixture::Picture;

// One way of calling GetPicture: from memory, or from a file at an offset.
struct Case {
  std::string name;
  Bytes emblem;      // memory source
  std::string file;  // file source when not empty
};

std::uint32_t Pattern(int x, int r, std::uint32_t mask) {
  return static_cast<std::uint32_t>(x * 7 + r * 13 + (x ^ r)) & mask;
}

Bmp Plain(int bits, int width, int height, std::uint32_t compression = kBiRgb) {
  Bmp bmp;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.width = width;
  bmp.height = height;
  bmp.compression = compression;
  const int rows = height < 0 ? -height : height;
  if (bits <= 8) {
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < (1u << bits); ++i) {
      colours.push_back(0x10305Au * (i + 1));
    }
    bmp.palette = fixture::Palette(colours);
    bmp.clrUsed = static_cast<std::uint32_t>(colours.size());
  }
  const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
  bmp.pixels = fixture::PlainRows(width, rows, bits, [mask](int x, int r) { return Pattern(x, r, mask); });
  if (compression == kBiBitFields) {
    bmp.masks = bits == 16 ? fixture::Masks(0x003Fu, 0x07C0u, 0xF800u)
                           : fixture::Masks(0x0000FFC0u, 0x003F0000u, 0xFFC00000u);
  }
  return bmp;
}

// A run-length stream: in every row an encoded run, a delta three columns
// to the right (not in the one-bit stream, which has none), an absolute run
// of four bytes and an end of line; then an end of bitmap. With 8 bits the
// pixels are bytes (BI_RLE8), with 4 (BI_RLE4) and 1 (compression 2) they are
// the parts of the value bytes.
Bmp Stream(int bits, int width, int height) {
  Bmp bmp = Plain(bits, width, height);
  bmp.compression = bits == 8 ? kBiRle8 : kBiRle4;
  const int rows = height < 0 ? -height : height;
  const std::uint8_t absolute = bits == 8 ? 4 : 8;
  Bytes s;
  for (int r = 0; r < rows; ++r) {
    s.push_back(static_cast<std::uint8_t>(std::min(width - 20, 200)));
    s.push_back(static_cast<std::uint8_t>(r * 17));
    if (bits != 1) {
      s.insert(s.end(), {0, 2, 3, 0});
    }
    s.insert(s.end(), {0, absolute, 0x12, 0x34, 0x56, 0x78, 0, 0});
  }
  if (bits != 1) {
    s.insert(s.end(), {0, 1});
  }
  bmp.pixels = s;
  bmp.sizeImage = static_cast<std::uint32_t>(s.size());
  return bmp;
}

// A large BI_RLE8 picture from little data: every 100th row is filled with
// runs, deltas step over the rows between.
Bmp LargeStream(int width, int height) {
  Bmp bmp = Plain(8, 4, 4);
  bmp.width = width;
  bmp.height = height;
  bmp.compression = kBiRle8;
  Bytes s;
  for (int r = 0; r + 100 <= height; r += 100) {
    for (int x = 0; x < width; x += 250) {
      s.push_back(static_cast<std::uint8_t>(std::min(250, width - x)));
      s.push_back(static_cast<std::uint8_t>(r / 100 + x / 250));
    }
    s.insert(s.end(), {0, 0, 0, 2, 0, 99});
  }
  s.insert(s.end(), {0, 1});
  bmp.pixels = s;
  bmp.sizeImage = static_cast<std::uint32_t>(s.size());
  return bmp;
}

std::vector<Case> Cases(const std::string& dir) {
  std::vector<Case> cases;
  auto add = [&cases](const std::string& name, const Bmp& bmp) {
    cases.push_back(Case{name, fixture::Emblem(bmp), {}});
  };
  for (const int height : {37, -37}) {
    const std::string order = height < 0 ? "_top_down" : "_bottom_up";
    for (const int bits : {1, 2, 4, 8, 16, 24, 32}) {
      add("plain" + std::to_string(bits) + order, Plain(bits, 41, height));
    }
    add("r565" + order, Plain(16, 41, height, kBiR565));
    add("bitfields16" + order, Plain(16, 41, height, kBiBitFields));
    add("bitfields32" + order, Plain(32, 23, height, kBiBitFields));
    add("rle8" + order, Stream(8, 300, height * 5));
    add("rle4" + order, Stream(4, 300, height * 5));
    add("rle1" + order, Stream(1, 300, height * 5));
  }
  // Large pictures from little data, so that calls overlap for long.
  add("rle8_large", LargeStream(2000, 2000));
  add("unhandled_compression", Plain(24, 20, 20, kBiRle8));

  // The failures of every result code.
  Bytes notZlib = fixture::Emblem(Plain(8, 4, 4));
  notZlib[1] = 0x01;
  cases.push_back(Case{"code2_signature", notZlib, {}});
  Bytes cut = fixture::Emblem(Plain(24, 30, 30));
  cut.resize(cut.size() / 2);
  cases.push_back(Case{"code3_cut_stream", cut, {}});
  Bmp v5 = Plain(24, 4, 4);
  v5.infoSize = 124;
  add("code3_header_size", v5);
  Bmp tooWide = Plain(8, 4, 4);
  tooWide.width = kExtentLimit;
  add("code3_width", tooWide);
  Bmp shortPixels = Plain(24, 30, 30);
  shortPixels.sizeImage = 100000;
  add("code3_pixels_beyond_the_data", shortPixels);
  cases.push_back(Case{"code6_missing_file", {}, dir + "/no-such-file.ebm"});
  return cases;
}

// GetPicture as the case says, copied out of the blocks.
Picture Decode(const Case& c) {
  if (!c.file.empty()) {
    return fixture::DecodeFile(c.file);
  }
  return fixture::DecodeMemory(c.emblem);
}

std::string Differs(const Picture& want, const Picture& got) {
  std::ostringstream out;
  if (got.result != want.result) {
    out << "result " << got.result << " instead of " << want.result;
  } else if (got.header != want.header) {
    out << "header differs";
  } else if (got.pixels != want.pixels) {
    out << "pixels differ";
  }
  return out.str();
}

TEST(Concurrency, OverlappingDecodesGiveWhatOneThreadGives) {
  const fixture::TempFile file(fixture::Emblem(Plain(8, 33, -21)), "from-a-file.ebm");
  const std::string dir = file.path().substr(0, file.path().rfind('/'));
  std::vector<Case> cases = Cases(dir);
  cases.push_back(Case{"file_source", {}, file.path()});

  std::vector<Picture> want;
  for (const Case& c : cases) {
    want.push_back(Decode(c));
  }
  // The set holds every result code that GetPicture can give here.
  for (const int code : {kResultSuccess, kResultUnknownFormat, kResultBrokenData, kResultFileReadError}) {
    EXPECT_TRUE(std::any_of(want.begin(), want.end(), [code](const Picture& p) { return p.result == code; }))
        << "no case gives " << code;
  }

  PortableResetAllocations();
  ExpectAllThreadsAgree(6, 5, cases.size(), [&](std::size_t i) {
    const std::string why = Differs(want[i], Decode(cases[i]));
    return why.empty() ? why : cases[i].name + ": " + why;
  });
}

// What the core makes of a memory source, straight from the shared bytes:
// the refusal's words, the full picture, a sampled one top-down at a stride
// with padding, and the same sampled in red, green, blue.
struct CoreResult {
  RefusalKind kind = RefusalKind::kNone;
  std::string words;
  Bytes full;
  Bytes sampled;
  Bytes sampledRgb;

  bool operator==(const CoreResult& o) const {
    return kind == o.kind && words == o.words && full == o.full && sampled == o.sampled &&
           sampledRgb == o.sampledRgb;
  }
};

CoreResult DecodeCore(const Bytes& emblem) {
  CoreResult out;
  const auto window = std::make_unique<EmblemWindow>();
  DibHeader dib{};
  const Refusal r = OpenEmblem(emblem.data(), emblem.size(), window.get(), &dib);
  out.kind = r.kind;
  out.words = fixture::WordsOf(r);
  if (r.kind == RefusalKind::kNone) {
    fixture::Rows24 full = fixture::MakeRows(dib.width, dib.height, RowOrder::kBottomUp);
    fixture::Rows24 sampled = fixture::MakeRows(37, 23, RowOrder::kTopDown, 3 * 37 + 2, 0xC3);
    fixture::Rows24 sampledRgb =
        fixture::MakeRows(37, 23, RowOrder::kTopDown, 3 * 37 + 2, 0xC3, PixelFormat::kRgb24);
    if (fixture::DecodeInto(dib, full) && fixture::DecodeInto(dib, sampled) &&
        fixture::DecodeInto(dib, sampledRgb)) {
      out.full = std::move(full.bytes);
      out.sampled = std::move(sampled.bytes);
      out.sampledRgb = std::move(sampledRgb.bytes);
    }
  }
  return out;
}

TEST(Concurrency, OverlappingCoreDecodesGiveWhatOneThreadGives) {
  std::vector<Case> cases;
  for (Case& c : Cases("")) {
    if (c.file.empty()) {
      cases.push_back(std::move(c));
    }
  }
  std::vector<CoreResult> want;
  for (const Case& c : cases) {
    want.push_back(DecodeCore(c.emblem));
  }
  ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](const CoreResult& r) { return !r.sampled.empty(); }));
  ASSERT_TRUE(std::any_of(want.begin(), want.end(), [](const CoreResult& r) { return r.kind != RefusalKind::kNone; }));

  ExpectAllThreadsAgree(3, 7, cases.size(), [&](std::size_t i) {
    return DecodeCore(cases[i].emblem) == want[i] ? std::string() : cases[i].name + " differs";
  });
}

}  // namespace
