// 24-bit sources: rows of blue, green, red, each padded to a multiple of 4
// bytes from the header. A blue, green, red picture holds the same bytes,
// so a row is one block copy; a red, green, blue one swaps each pixel's
// outer bytes on the way.
#include <cstdint>
#include <cstring>

#include "ebm/internal/decoders.h"
#include "ebm/internal/plain_rows.h"

namespace ebm {

void DecodeRows24(DecodeState& s) {
  if (s.rgb) {
    WalkPlainRows<24, 3>(s, [](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
      for (const std::uint8_t* end = src + 3 * static_cast<std::size_t>(pixels); src != end; src += 3, d += 3) {
        d[0] = src[2];
        d[1] = src[1];
        d[2] = src[0];
      }
    });
    return;
  }
  WalkPlainRows<24, 3>(s, [](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
    std::memcpy(d, src, 3 * static_cast<std::size_t>(pixels));
  });
}

}  // namespace ebm
