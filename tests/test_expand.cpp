// Palette expansion of 8-bit CanonicalDibs.
#include <gtest/gtest.h>

#include <cstring>

#include "ebm/bmp_format.h"
#include "ebm/expand.h"
#include "ebm/normalize.h"
#include "tests/support/bytes.h"
#include "winapi/portable_seam.h"

namespace {

struct Released {
  HGLOBAL block;
  ~Released() { GlobalFree(block); }
};

// An 8-bit CanonicalDib whose palette entry i is (i, 2i, 3i) with a
// non-zero reserved byte, and whose pixel (x, r) holds index(x, r).
HGLOBAL Make8(std::int32_t colours, std::int32_t width, std::int32_t height,
              std::uint8_t (*index)(int, int)) {
  HGLOBAL block = CreateCanonicalDib(colours, width, height, 8);
  auto* h = static_cast<std::uint8_t*>(block);
  const std::uint32_t n = PaletteCount(h);
  for (std::uint32_t i = 0; i < n; ++i) {
    h[40 + 4 * i] = static_cast<std::uint8_t>(i);
    h[40 + 4 * i + 1] = static_cast<std::uint8_t>(2 * i);
    h[40 + 4 * i + 2] = static_cast<std::uint8_t>(3 * i);
    h[40 + 4 * i + 3] = 0xAA;
  }
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      h[40 + 4 * n + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x)] = index(x, r);
    }
  }
  return block;
}

TEST(ExpandTo24, LooksEveryIndexUpAndKeepsTheRowOrder) {
  struct Case {
    std::int32_t colours;
    std::int32_t width;
    std::int32_t height;
  };
  // 2 entries (from a 1-bit source), 16 entries (rows at 104), 256 (rows at 1064).
  for (const Case c : {Case{2, 5, 2}, Case{16, 3, 4}, Case{0, 7, 3}}) {
    const Released in{Make8(c.colours, c.width, c.height,
                            [](int x, int r) { return static_cast<std::uint8_t>((x + 2 * r) % 2 + r); })};
    const auto* h8 = static_cast<const std::uint8_t*>(in.block);
    const std::uint32_t n = PaletteCount(h8);
    const Released out{ExpandTo24(in.block)};
    ASSERT_NE(out.block, nullptr);
    const auto* h = static_cast<const std::uint8_t*>(out.block);
    const std::size_t stride = (3 * static_cast<std::size_t>(c.width) + 3) & ~std::size_t{3};
    EXPECT_EQ(fixture::U16At(h, kOffBitCount), 24);
    EXPECT_EQ(fixture::U32At(h, kOffClrUsed), 0u);
    EXPECT_EQ(fixture::U32At(h, kOffSizeImage), stride * static_cast<std::size_t>(c.height));
    EXPECT_EQ(fixture::I32At(h, kOffWidth), c.width);
    EXPECT_EQ(fixture::I32At(h, kOffHeight), c.height);
    for (int r = 0; r < c.height; ++r) {
      const std::uint8_t* row = h + 40 + static_cast<std::size_t>(r) * stride;
      for (int x = 0; x < c.width; ++x) {
        const std::uint32_t i = static_cast<std::uint32_t>((x + 2 * r) % 2 + r);
        const std::uint32_t e = i < n ? i : 0;
        const std::uint8_t want[3] = {static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(2 * e),
                                      static_cast<std::uint8_t>(3 * e)};
        EXPECT_EQ(std::memcmp(row + 3 * x, want, 3), 0) << x << "," << r << " n=" << n;
      }
      for (std::size_t pad = 3 * static_cast<std::size_t>(c.width); pad < stride; ++pad) {
        EXPECT_EQ(row[pad], 0);
      }
    }
  }
}

TEST(ExpandTo24, IndicesBeyondThePaletteAreBlack) {
  // Two entries, indices up to 255: the lookup never leaves the palette.
  const Released in{Make8(2, 4, 1, [](int x, int) { return static_cast<std::uint8_t>(x == 0 ? 1 : 253 + x); })};
  const Released out{ExpandTo24(in.block)};
  ASSERT_NE(out.block, nullptr);
  const auto* rows = static_cast<const std::uint8_t*>(out.block) + 40;
  const std::uint8_t want[12] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(rows, want, 12), 0);
}

TEST(ExpandTo24, RefusesWhatIsNotAnEightBitPicture) {
  EXPECT_EQ(ExpandTo24(nullptr), nullptr);
  const Released rgb{CreateCanonicalDib(0, 2, 2, 24)};
  PortableResetAllocations();
  DibOutcome reason = DibOutcome::kPicture;
  EXPECT_EQ(ExpandTo24(rgb.block, &reason), nullptr);
  EXPECT_EQ(static_cast<int>(reason), static_cast<int>(DibOutcome::kNotIndexed));
  EXPECT_EQ(PortableGetAllocationStats().allocations, 0u);
}

TEST(ExpandTo24, FailedAllocationGivesNullAndLeavesTheInputAlone) {
  const Released in{Make8(2, 3, 3, [](int, int) { return std::uint8_t{1}; })};
  PortableResetAllocations();
  PortableFailAllocationAt(1);
  DibOutcome reason = DibOutcome::kPicture;
  EXPECT_EQ(ExpandTo24(in.block, &reason), nullptr);
  EXPECT_EQ(static_cast<int>(reason), static_cast<int>(DibOutcome::kOutOfMemory));
  PortableFailAllocationAt(0);
  EXPECT_EQ(PortableGetAllocationStats().liveGlobal, 0);
  EXPECT_EQ(static_cast<const std::uint8_t*>(in.block)[44], 1);  // entry 1 untouched
}

}  // namespace
