// The raw bytes, unchanged, to GetPicture, GetPictureInfo and IsSupported,
// from memory and from a file.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunExports(data, size));
  return 0;
}
