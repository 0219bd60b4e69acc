// GetPluginInfo with arbitrary indexes and buffer lengths, into buffers of
// exactly that length.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunPluginInfo(data, size));
  return 0;
}
