// The raw bytes to the gdk-pixbuf loader's incremental entry, fed whole,
// byte by byte and in pieces the input chooses (fuzz/harness_pixbuf.cpp),
// and the loader's pixels against the core's.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  harness::AbortOn(harness::RunDesktopLoader(data, size));
  return 0;
}
