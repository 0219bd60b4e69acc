// What a result code of GetPicture means for an input, in the words that
// spihost (and the desktop loader) show.
#ifndef DADAZAVA_HOST_RESULTS_H
#define DADAZAVA_HOST_RESULTS_H

#include <cstdint>
#include <vector>

#include "host/src/io.h"
#include "host/src/reading.h"

namespace spihost {

// `data` is the source the module was given; `reading` the host's own
// reading of it, which explains result 3.
Problem FromResult(int result, const std::vector<std::uint8_t>& data, const EmblemReading& reading);

}  // namespace spihost

#endif
