// 24-bit sources: rows of blue, green, red, each padded to a multiple of 4
// bytes from the header. The CanonicalDib holds the same bytes, so a row is
// one block copy.
#include <cstdint>
#include <cstring>

#include "dib/decoders.h"
#include "dib/plain_rows.h"

void DecodeRows24(DecodeState& s) {
  WalkPlainRows<24>(s, [](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
    std::memcpy(d, src, 3 * static_cast<std::size_t>(pixels));
  });
}
