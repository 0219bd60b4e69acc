// stb_image compiled here with the benchmark's own flags, BMP reader only.
#include "bench/peer_stb.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace bench {

std::uint8_t* PeerDecodeRgb(const std::uint8_t* bmp, std::size_t size, int* width, int* height) {
  int channels = 0;
  // The final 3 makes stb convert whatever the file holds to RGB; the file's own channel count
  // lands in `channels` and is dropped.
  return stbi_load_from_memory(bmp, static_cast<int>(size), width, height, &channels, 3);
}

// The caller owns the pixels of PeerDecodeRgb and returns them here; null is accepted, so a
// refused picture needs no check.
void PeerFree(std::uint8_t* pixels) { stbi_image_free(pixels); }

const char* PeerFailure() { return stbi_failure_reason(); }

}  // namespace bench
