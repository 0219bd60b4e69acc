// The decoders directly: the bytes are the inflated data from the information
// header on, given to NormalizeDib with exactly their length available, then
// ExpandTo24.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunDib(data, size));
  return 0;
}
