// The peer decoder: stb_image (Debian's libstb-dev), BMP from memory to RGB.
#ifndef DADAZAVA_BENCH_PEER_STB_H
#define DADAZAVA_BENCH_PEER_STB_H

#include <cstddef>
#include <cstdint>

namespace bench {

// Rows top first, 3 bytes a pixel (red, green, blue); null when stb refuses.
std::uint8_t* PeerDecodeRgb(const std::uint8_t* bmp, std::size_t size, int* width, int* height);
void PeerFree(std::uint8_t* pixels);
const char* PeerFailure();

}  // namespace bench

#endif
