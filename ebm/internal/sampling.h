// Inside the core: which source pixel a sampled target pixel shows.
#ifndef DADAZAVA_EBM_INTERNAL_SAMPLING_H
#define DADAZAVA_EBM_INTERNAL_SAMPLING_H

#include <cstdint>

namespace ebm {

// The source column (or row) that target column x of `targetSize` samples
// from `sourceSize`: (2x + 1) sourceSize / 2 targetSize, rounded down.
inline std::int32_t SampledIndex(std::int32_t x, std::int32_t targetSize, std::int32_t sourceSize) {
  return static_cast<std::int32_t>((2 * static_cast<std::int64_t>(x) + 1) * sourceSize /
                                   (2 * static_cast<std::int64_t>(targetSize)));
}

}  // namespace ebm

#endif
