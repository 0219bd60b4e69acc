// The words for a source the module refuses. Result 3 is explained by
// spihost's own reading of the stream (host/src/reading.cpp, compiled in);
// the other results have the short texts spihost gives them.
#include <vector>

#include "desktop/ebm_loader.h"
#include "host/src/reading.h"
#include "plugin/result_codes.h"

namespace ebm_loader {

namespace {

bool HasSignature(const std::uint8_t* kept, std::size_t count) {
  return count >= 2 && kept[0] == 0x78 && kept[1] == 0x9C;
}

std::string BrokenDataText(const std::uint8_t* kept, std::size_t keptCount, std::uint64_t received) {
  // The reading tells a stream cut short by the end of the source from one
  // that goes on past the 10000 bytes the module reads: one byte more than
  // is kept says the source went on.
  std::vector<std::uint8_t> data(kept, kept + keptCount);
  if (received > keptCount) {
    data.push_back(0);
  }
  return "damaged emblem: " + spihost::ExplainBrokenData(spihost::ReadEmblem(data));
}

}  // namespace

std::string FailureText(int result, const std::uint8_t* kept, std::size_t keptCount,
                        std::uint64_t received) {
  switch (result) {
    case kResultUnknownFormat:
      if (received == 0) return "not an emblem: it is empty";
      if (!HasSignature(kept, keptCount)) return "not an emblem: it does not start with the bytes 78 9C";
      if (received < 3) return "not an emblem: it is only " + std::to_string(received) + " bytes long";
      return "not an emblem: the plug-in does not recognise it";
    case kResultBrokenData:
      return BrokenDataText(kept, keptCount, received);
    case kResultOutOfMemory:
      return "out of memory: the plug-in could not obtain memory for the picture";
    default:
      return "unexpected result: the plug-in returned the result code " + std::to_string(result);
  }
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
