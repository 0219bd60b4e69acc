// The whole GetPicture path: the bytes are the BMP file; they are compressed
// so that inflation succeeds and the decoders are reached, and GetPicture's
// blocks are compared with the core's own decode.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunPicture(data, size));
  return 0;
}
