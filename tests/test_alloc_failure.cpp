// Every allocation GetPicture makes fails in turn: nothing leaks, and any
// block that cannot be had gives result 4 with both outputs null. A
// successful call takes exactly the two local blocks it hands the host (the
// 40-byte header and the pixel block), whatever the kind of picture: the
// decode allocates no working picture, and a refused emblem allocates
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "winapi/portable_seam.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bmp;
using fixture::Bytes;

struct Kind {
  const char* name;
  Bytes emblem;
  int result;              // of a call whose allocations all succeed
  std::size_t allocations; // that call's allocations

  friend void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }
};

std::vector<Kind> Kinds() {
  Bmp rgb;
  rgb.width = 5;
  rgb.height = 3;
  rgb.pixels = fixture::PlainRows(5, 3, 24, [](int x, int r) { return static_cast<std::uint32_t>(x * 40 + r); });
  Bmp pal;
  pal.width = 5;
  pal.height = 3;
  pal.bitCount = 8;
  pal.clrUsed = 2;
  pal.palette = fixture::Palette({0x102030, 0x405060});
  pal.pixels = fixture::PlainRows(5, 3, 8, [](int x, int) { return static_cast<std::uint32_t>(x & 1); });
  Bmp one = pal;
  one.bitCount = 1;
  one.pixels = fixture::PlainRows(5, 3, 1, [](int x, int) { return static_cast<std::uint32_t>(x & 1); });
  Bmp rle = pal;
  rle.compression = 1;
  rle.pixels = {5, 1, 0, 0, 3, 0, 0, 1};
  rle.sizeImage = static_cast<std::uint32_t>(rle.pixels.size());
  Bmp fields;
  fields.width = 3;
  fields.height = -2;
  fields.bitCount = 32;
  fields.compression = 3;
  fields.masks = fixture::Masks(0xFF0000, 0xFF00, 0xFF);
  fields.pixels = fixture::PlainRows(3, 2, 32, [](int x, int r) { return static_cast<std::uint32_t>(x * 77 + r); });
  Bmp refused = rgb;
  refused.planes = 2;
  Bytes cut = fixture::Emblem(rgb);
  cut.resize(cut.size() / 2);
  return {Kind{"rgb24", fixture::Emblem(rgb), kResultSuccess, 2},
          Kind{"palette8", fixture::Emblem(pal), kResultSuccess, 2},
          Kind{"palette1", fixture::Emblem(one), kResultSuccess, 2},
          Kind{"rle8", fixture::Emblem(rle), kResultSuccess, 2},
          Kind{"bitfields32_top_down", fixture::Emblem(fields), kResultSuccess, 2},
          Kind{"refused_header", fixture::Emblem(refused), kResultBrokenData, 0},
          Kind{"cut_stream", cut, kResultBrokenData, 0}};
}

int Call(const Bytes& emblem, HLOCAL* header, HLOCAL* pixels) {
  return GetPicture(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()), 1, header,
                    pixels, nullptr, 0);
}

class AllocationFailure : public ::testing::TestWithParam<Kind> {};

TEST_P(AllocationFailure, LeavesNothingAllocated) {
  const Kind& kind = GetParam();

  PortableResetAllocations();
  const fixture::Picture good = fixture::DecodeMemory(kind.emblem);
  ASSERT_EQ(good.result, kind.result);
  ASSERT_EQ(PortableGetAllocationStats().allocations, kind.allocations);

  for (std::size_t k = 1; k <= kind.allocations; ++k) {
    PortableResetAllocations();
    PortableFailAllocationAt(k);
    HLOCAL header = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(1));
    HLOCAL pixels = header;
    const int rc = Call(kind.emblem, &header, &pixels);
    PortableFailAllocationAt(0);
    const PortableAllocationStats stats = PortableGetAllocationStats();
    EXPECT_EQ(rc, kResultOutOfMemory) << "allocation " << k;
    EXPECT_EQ(stats.allocations, k) << "no allocation is tried after the one that fails";
    EXPECT_EQ(stats.liveLocal, 0) << "allocation " << k;
    EXPECT_EQ(header, nullptr) << "allocation " << k;
    EXPECT_EQ(pixels, nullptr) << "allocation " << k;
  }

  // A successful call leaves exactly the host's two blocks.
  PortableResetAllocations();
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  ASSERT_EQ(Call(kind.emblem, &header, &pixels), kind.result);
  EXPECT_EQ(PortableGetAllocationStats().liveLocal, kind.result == kResultSuccess ? 2 : 0);
  if (kind.result == kResultSuccess) {
    std::free(header);
    std::free(pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AllocationFailure, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
