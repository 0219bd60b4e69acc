// Every allocation GetPicture makes fails in turn: nothing leaks, and any
// block that cannot be had (the working picture, its expansion, an output
// block) gives result 4 with both outputs null.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "winapi/portable_seam.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bmp;
using fixture::Bytes;

struct Kind {
  const char* name;
  Bmp bmp;
  // Result when allocation k (1-based) fails; its size is the number of
  // allocations of a successful call.
  std::vector<int> resultWhenFailing;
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
  // 24-bit: working picture, header block, pixel block.
  // 8-bit: the 8-bit picture, its 24-bit expansion, then the two blocks.
  return {Kind{"rgb24", rgb, std::vector<int>(3, kResultOutOfMemory)},
          Kind{"palette8", pal, std::vector<int>(4, kResultOutOfMemory)}};
}

class AllocationFailure : public ::testing::TestWithParam<Kind> {};

TEST_P(AllocationFailure, LeavesNothingAllocated) {
  const Kind& kind = GetParam();
  const Bytes emblem = fixture::Emblem(kind.bmp);

  PortableResetAllocations();
  const fixture::Picture good = fixture::DecodeMemory(emblem);
  ASSERT_EQ(good.result, kResultSuccess);
  ASSERT_EQ(PortableGetAllocationStats().allocations, kind.resultWhenFailing.size());

  for (std::size_t k = 1; k <= kind.resultWhenFailing.size(); ++k) {
    PortableResetAllocations();
    PortableFailAllocationAt(k);
    HLOCAL header = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(1));
    HLOCAL pixels = header;
    const int rc = GetPicture(reinterpret_cast<LPCSTR>(emblem.data()),
                              static_cast<LONG_PTR>(emblem.size()), 1, &header, &pixels, nullptr, 0);
    PortableFailAllocationAt(0);
    const PortableAllocationStats stats = PortableGetAllocationStats();
    EXPECT_EQ(rc, kind.resultWhenFailing[k - 1]) << "allocation " << k;
    EXPECT_EQ(stats.liveGlobal, 0) << "allocation " << k;
    EXPECT_EQ(stats.liveLocal, 0) << "allocation " << k;
    if (rc == kResultOutOfMemory) {
      EXPECT_EQ(header, nullptr);
      EXPECT_EQ(pixels, nullptr);
    } else {
      EXPECT_EQ(header, reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(1)));
    }
  }

  // A successful call leaves exactly the host's two blocks.
  PortableResetAllocations();
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  ASSERT_EQ(GetPicture(reinterpret_cast<LPCSTR>(emblem.data()), static_cast<LONG_PTR>(emblem.size()),
                       1, &header, &pixels, nullptr, 0),
            0);
  EXPECT_EQ(PortableGetAllocationStats().liveGlobal, 0);
  EXPECT_EQ(PortableGetAllocationStats().liveLocal, 2);
  std::free(header);
  std::free(pixels);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AllocationFailure, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
