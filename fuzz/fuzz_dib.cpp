// The full decode into caller memory: the bytes are the inflated data from
// the information header on, decoded with exactly their length available.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunDib(data, size));
  return 0;
}
