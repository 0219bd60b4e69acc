// The core's Adler-32 against zlib's, over every length an emblem can
// inflate to and every alignment of its start.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "ebm/internal/checksum.h"

namespace {

std::uint32_t ZlibAdler32(const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(adler32(adler32(0, Z_NULL, 0), bytes, static_cast<uInt>(count)));
}

// Random bytes, and bytes of 255 (the largest sums, where a lane or a
// reduction would first overflow).
std::vector<std::vector<std::uint8_t>> Fills(std::size_t size) {
  std::mt19937 random(12345);
  std::vector<std::uint8_t> noise(size);
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
  return {noise, std::vector<std::uint8_t>(size, 0xFF)};
}

TEST(Adler32, MatchesZlibAtEveryLengthAndAlignment) {
  constexpr std::size_t kMost = 10000;
  constexpr std::size_t kAlignments = 16;
  for (const auto& fill : Fills(kMost + kAlignments)) {
    for (std::size_t start = 0; start < kAlignments; ++start) {
      for (std::size_t count = 0; count <= kMost; count += start == 0 ? 1 : 37) {
        ASSERT_EQ(ebm::Adler32(fill.data() + start, count), ZlibAdler32(fill.data() + start, count))
            << count << " bytes from " << start << ", first byte " << int(fill[0]);
      }
    }
  }
}

TEST(Adler32, MatchesZlibPastOneReduction) {
  // Sizes about the points where the sums are reduced.
  for (const auto& fill : Fills(40000)) {
    for (std::size_t count : {5535u, 5536u, 5537u, 5552u, 11072u, 11088u, 16608u, 40000u}) {
      ASSERT_EQ(ebm::Adler32(fill.data(), count), ZlibAdler32(fill.data(), count)) << count;
    }
  }
}

}  // namespace
