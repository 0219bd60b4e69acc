// The words for a source the module refuses.
#include <vector>

#include "desktop/ebm_loader.h"
#include "host/src/results.h"
#include "plugin/result_codes.h"

namespace ebm_loader {

std::string FailureText(int result, const std::uint8_t* kept, std::size_t keptCount,
                        std::uint64_t received) {
  // The reading tells a stream cut short by the end of the source from one
  // that goes on past the 10000 bytes the module reads: one byte more than
  // is kept says the source went on.
  std::vector<std::uint8_t> data(kept, kept + keptCount);
  if (received > keptCount) {
    data.push_back(0);
  }
  return spihost::FromResult(result, data).Text();
}

const char* ShortText(int result) {
  switch (result) {
    case kResultUnknownFormat: return "not an emblem";
    case kResultBrokenData: return "damaged emblem";
    case kResultOutOfMemory: return "out of memory";
    default: return "unexpected result";
  }
}

GdkPixbufError ErrorCodeFor(int result) {
  switch (result) {
    case kResultUnknownFormat: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case kResultOutOfMemory: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  }
}

}  // namespace ebm_loader
