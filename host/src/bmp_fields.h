// The fields of a BMP information header as the host reads them: little-
// endian at their byte offsets, from bytes of any alignment.
#ifndef DADAZAVA_HOST_BMP_FIELDS_H
#define DADAZAVA_HOST_BMP_FIELDS_H

#include <cstdint>

namespace spihost {

inline std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | static_cast<std::uint32_t>(p[1]) << 8);
}

inline std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Two's complement, without an implementation-defined conversion.
inline std::int32_t I32(const std::uint8_t* p) {
  const std::uint32_t u = U32(p);
  return u <= 0x7FFFFFFFu ? static_cast<std::int32_t>(u) : -static_cast<std::int32_t>(~u) - 1;
}

// BITMAPINFOHEADER, the 40 bytes at the pointer (the fields past
// biClrUsed are never read).
struct InfoHeader {
  std::uint32_t size;
  std::int32_t width;
  std::int32_t height;  // negative: rows stored top-down
  std::uint16_t planes;
  std::uint16_t bitCount;
  std::uint32_t compression;
  std::uint32_t sizeImage;
  std::uint32_t clrUsed;
};

inline InfoHeader ReadInfoHeader(const std::uint8_t* h) {
  return InfoHeader{U32(h),      I32(h + 4),  I32(h + 8),  U16(h + 12),
                    U16(h + 14), U32(h + 16), U32(h + 20), U32(h + 32)};
}

}  // namespace spihost

#endif
