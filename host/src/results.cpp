// GetPicture's result codes in plain words.
#include "host/src/results.h"

#include <string>

#include "ebm/ebm.h"
#include "host/src/plugin.h"

namespace spihost {

namespace {

// The core's reading of the source as the module read it from memory; the
// module's result stays the authority.
Problem CoreWords(const std::vector<std::uint8_t>& data, const char* fallback) {
  ebm::EmblemWindow window;
  ebm::DibHeader dib;
  const ebm::Refusal refusal = ebm::OpenEmblem(data.data(), data.size(), &window, &dib);
  if (refusal.kind == ebm::RefusalKind::kNone) {
    return {"damaged emblem", fallback};
  }
  char words[ebm::kRefusalWordsMax];
  ebm::RefusalWords(refusal, words, sizeof words);
  return {ebm::RefusalHeading(refusal.kind), words};
}

}  // namespace

Problem FromResult(int result, const std::vector<std::uint8_t>& data) {
  switch (result) {
    case kResultSuccess:
      return {};
    case kResultUnknownFormat:
      return CoreWords(data, "the plug-in does not recognise it");
    case kResultBrokenData:
      return CoreWords(data, "the plug-in found the data broken");
    case kResultOutOfMemory:
      return {"out of memory", "the plug-in could not obtain memory for the picture"};
    case kResultFileReadError:
      return {"cannot open the file", "the plug-in could not open it"};
    case kResultNotSupported:
      return {"not supported", "the plug-in does not take this kind of source"};
    default:
      return {"unexpected result", "the plug-in returned the unknown result code " + std::to_string(result)};
  }
}

}  // namespace spihost
