// 24-bit sources: rows of blue, green, red, each padded to a multiple of 4
// bytes from the header. The picture holds the same bytes, so a row is
// one block copy.
#include <cstdint>
#include <cstring>

#include "ebm/decoders.h"
#include "ebm/plain_rows.h"

void DecodeRows24(DecodeState& s) {
  WalkPlainRows<24, 3>(s, [](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
    std::memcpy(d, src, 3 * static_cast<std::size_t>(pixels));
  });
}
