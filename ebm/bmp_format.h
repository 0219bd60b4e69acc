// The BMP pieces an emblem carries, and little-endian access at byte offsets.
//
// BITMAPINFOHEADER, 40 bytes, at no particular alignment in memory:
//   +0  u32 biSize          +20 u32 biSizeImage
//   +4  i32 biWidth         +24 i32 biXPelsPerMeter
//   +8  i32 biHeight        +28 i32 biYPelsPerMeter
//   +12 u16 biPlanes        +32 u32 biClrUsed
//   +14 u16 biBitCount      +36 u32 biClrImportant
//   +16 u32 biCompression
// A palette of RGBQUAD (blue, green, red, reserved) follows at +40.
#ifndef DADAZAVA_DIB_BMP_FORMAT_H
#define DADAZAVA_DIB_BMP_FORMAT_H

#include <cstdint>

constexpr std::uint32_t kFileHeaderSize = 14;  // BITMAPFILEHEADER, never read
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kMaskBytes = 12;  // three u32 masks after the header

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_R565 = 0x35363552;  // "R565" as stored

constexpr std::uint32_t kOffSize = 0;
constexpr std::uint32_t kOffWidth = 4;
constexpr std::uint32_t kOffHeight = 8;
constexpr std::uint32_t kOffPlanes = 12;
constexpr std::uint32_t kOffBitCount = 14;
constexpr std::uint32_t kOffCompression = 16;
constexpr std::uint32_t kOffSizeImage = 20;
constexpr std::uint32_t kOffClrUsed = 32;
constexpr std::uint32_t kOffRedMask = 40;
constexpr std::uint32_t kOffGreenMask = 44;
constexpr std::uint32_t kOffBlueMask = 48;

inline std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t ReadI32(const std::uint8_t* p) {
  // Two's complement reinterpretation without implementation-defined conversion.
  const std::uint32_t u = ReadU32(p);
  return u <= 0x7FFFFFFFu ? static_cast<std::int32_t>(u)
                          : -static_cast<std::int32_t>(~u) - 1;
}

inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void WriteU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

#endif
