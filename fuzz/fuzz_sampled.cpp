// The sampled decode into caller memory: four bytes choose the target, the
// rest is the inflated data from the information header on.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunSampled(data, size));
  return 0;
}
