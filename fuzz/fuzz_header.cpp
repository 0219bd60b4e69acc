// The header reading and its refusal: the bytes are the inflated data from
// the information header on, read with exactly their length available, and
// the same bytes opened as an emblem.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunHeader(data, size));
  return 0;
}
