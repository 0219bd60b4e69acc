// GetPicture's result codes in plain words.
#include "host/src/results.h"

#include <string>

namespace spihost {

namespace {

bool HasSignature(const std::vector<std::uint8_t>& data) {
  return data.size() >= 2 && data[0] == 0x78 && data[1] == 0x9C;
}

}  // namespace

Problem FromResult(int result, const std::vector<std::uint8_t>& data, const EmblemReading& reading) {
  switch (result) {
    case 0:
      return {};
    case 2:
      if (data.empty()) return {"not an emblem", "it is empty"};
      if (!HasSignature(data)) return {"not an emblem", "it does not start with the bytes 78 9C"};
      if (data.size() < 3) return {"not an emblem", "it is only " + std::to_string(data.size()) + " bytes long"};
      return {"not an emblem", "the plug-in does not recognise it"};
    case 3:
      return {"damaged emblem", ExplainBrokenData(reading)};
    case 4:
      return {"out of memory", "the plug-in could not obtain memory for the picture"};
    case 6:
      return {"cannot open the file", "the plug-in could not open it"};
    case -1:
      return {"not supported", "the plug-in does not take this kind of source"};
    default:
      return {"unexpected result", "the plug-in returned the unknown result code " + std::to_string(result)};
  }
}

}  // namespace spihost
