// What a result code of GetPicture means for an input, in the words that
// spihost shows: for an emblem the module refuses, the core's words for why.
#ifndef DADAZAVA_HOST_RESULTS_H
#define DADAZAVA_HOST_RESULTS_H

#include <cstdint>
#include <vector>

#include "host/src/io.h"

namespace spihost {

// `data` is the source the module was given from memory.
Problem FromResult(int result, const std::vector<std::uint8_t>& data);

}  // namespace spihost

#endif
