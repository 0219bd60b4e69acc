// The raw bytes to the Qt image plugin's entries, from a buffer and from a
// sequential device, whole and scaled (fuzz/harness_qt.cpp), against
// the core's pixels and words.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunQtPlugin(data, size));
  return 0;
}
