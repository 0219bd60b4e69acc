// The limits and sizes the benchmarks take from the core: the window an
// emblem is read and inflated into, the largest side of a picture, and the
// blocks GetPicture hands out. From ebm/ebm.h; built against an earlier tree
// (scripts/bench.sh with BEFORE), from that core's own headers, which held
// the same names outside a namespace.
#ifndef DADAZAVA_BENCH_SIZES_H
#define DADAZAVA_BENCH_SIZES_H

#include <cstddef>
#include <cstdint>

#if DADAZAVA_BENCH_CORE
#include "ebm/ebm.h"
#else
#include "ebm/bmp_format.h"
#include "ebm/container.h"
#include "ebm/header.h"
#endif

namespace bench {

#if DADAZAVA_BENCH_CORE
constexpr std::uint32_t kWindow = ebm::kEmblemWindow;
constexpr std::int32_t kLargestSide = ebm::kExtentLimit - 1;
constexpr std::uint32_t kHeaderBlockBytes = ebm::kInfoHeaderSize;

// A row of the pixel block: 24-bit pixels padded to four bytes.
inline std::size_t PixelRowBytes(std::int32_t width) {
  return static_cast<std::size_t>(ebm::RowStride(ebm::PixelFormat::kBgr24, width));
}
inline std::uint64_t PixelBlockBytes(std::int32_t width, std::int32_t height) {
  return ebm::PictureBytes(ebm::PixelFormat::kBgr24, width, height);
}
#else
constexpr std::uint32_t kWindow = ::kEmblemWindow;
constexpr std::int32_t kLargestSide = ::kExtentLimit - 1;
constexpr std::uint32_t kHeaderBlockBytes = ::kInfoHeaderSize;

inline std::size_t PixelRowBytes(std::int32_t width) { return ::Stride24(width); }
inline std::uint64_t PixelBlockBytes(std::int32_t width, std::int32_t height) { return ::PixelBytes24(width, height); }
#endif

}  // namespace bench

#endif
