// Decoding straight into memory the caller owns: 24-bit rows of blue,
// green, red at the caller's stride, in the row order the caller names, at
// the picture's size or sampled to another (nearest neighbour).
//
// Palette pictures are looked up row by row into that memory: there is no
// working picture in between. The core writes exactly 3 x width bytes of
// each of the target's rows and nothing else, so the bytes that pad a row
// keep whatever the caller put there. What the source does not reach is
// blank: the colour of palette entry 0 in a palette picture, else black.
#ifndef DADAZAVA_EBM_NORMALIZE_H
#define DADAZAVA_EBM_NORMALIZE_H

#include <cstddef>
#include <cstdint>

#include "ebm/header.h"

enum class RowOrder : std::uint8_t {
  kBottomUp,  // the first row in memory is the bottom of the picture (a DIB)
  kTopDown,   // the first row in memory is the top
};

struct PixelTarget {
  std::uint8_t* rows;  // the first row in memory
  std::size_t stride;  // bytes from one row to the next: at least 3 x width
  RowOrder order;
  std::int32_t width;  // the picture's width, or another for a sampled decode
  std::int32_t height;
};

// Decodes an accepted header into `target`. When the target's size differs
// from the picture's, target pixel (x, y) is source pixel
// ((2x + 1) W / 2w, (2y + 1) H / 2h), rounded down (counted from the top
// left), and source rows that no target row samples are walked without
// being written. False, with nothing written, when the target is unusable
// (no rows, a size below 1, a stride below 3 x width).
bool NormalizeDib(const DibHeader& dib, const PixelTarget& target);

// The source column (or row) that target column x of `targetSize` samples
// from `sourceSize`.
inline std::int32_t SampledIndex(std::int32_t x, std::int32_t targetSize, std::int32_t sourceSize) {
  return static_cast<std::int32_t>((2 * static_cast<std::int64_t>(x) + 1) * sourceSize /
                                   (2 * static_cast<std::int64_t>(targetSize)));
}

#endif
