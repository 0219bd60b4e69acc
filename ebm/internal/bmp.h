// Inside the core: the byte offsets of the BMP information header, and
// little-endian access at byte offsets.
//
// BITMAPINFOHEADER, 40 bytes, at no particular alignment in memory:
//   +0  u32 biSize          +20 u32 biSizeImage
//   +4  i32 biWidth         +24 i32 biXPelsPerMeter
//   +8  i32 biHeight        +28 i32 biYPelsPerMeter
//   +12 u16 biPlanes        +32 u32 biClrUsed
//   +14 u16 biBitCount      +36 u32 biClrImportant
//   +16 u32 biCompression
// Then, with nothing between them: the palette (bit counts up to 8:
// PaletteCount entries of blue, green, red, reserved), three u32 masks
// (red, green, blue) when biCompression is BI_BITFIELDS, and the pixels.
#ifndef DADAZAVA_EBM_INTERNAL_BMP_H
#define DADAZAVA_EBM_INTERNAL_BMP_H

#include <cstdint>
#include <cstring>

#include "ebm/ebm.h"

namespace ebm {

constexpr std::uint32_t kMaskBytes = 12;  // three u32 masks after the header

constexpr std::uint32_t kOffSize = 0;
constexpr std::uint32_t kOffWidth = 4;
constexpr std::uint32_t kOffHeight = 8;
constexpr std::uint32_t kOffPlanes = 12;
constexpr std::uint32_t kOffBitCount = 14;
constexpr std::uint32_t kOffCompression = 16;
constexpr std::uint32_t kOffSizeImage = 20;
constexpr std::uint32_t kOffXPelsPerMeter = 24;
constexpr std::uint32_t kOffYPelsPerMeter = 28;
constexpr std::uint32_t kOffClrUsed = 32;
constexpr std::uint32_t kOffClrImportant = 36;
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

// On a little-endian host a field is one store of its bytes as they lie
// in the value; elsewhere they go one by one.
inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
#else
  std::memcpy(p, &v, 2);
#endif
}

inline void WriteU32(std::uint8_t* p, std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
#else
  std::memcpy(p, &v, 4);
#endif
}

// Palette entries stored for these fields: 0 above 8 bits per pixel, else
// biClrUsed, or 2^biBitCount when that is 0.
inline std::uint32_t PaletteCount(std::uint16_t bitCount, std::uint32_t clrUsed) {
  if (bitCount > 8) {
    return 0;
  }
  return clrUsed != 0 ? clrUsed : (1u << bitCount);
}

inline std::uint32_t PaletteCount(const DibFields& f) { return PaletteCount(f.biBitCount, f.biClrUsed); }

// Bytes of a plain picture's rows: each row ceil(bits x width / 32) words.
inline std::uint64_t PlainRowsBytes(std::uint16_t bitCount, std::int64_t width, std::uint64_t rows) {
  const std::uint64_t rowBits = static_cast<std::uint64_t>(bitCount) * static_cast<std::uint64_t>(width);
  return ((rowBits + 31) >> 5 << 2) * rows;
}

}  // namespace ebm

#endif
