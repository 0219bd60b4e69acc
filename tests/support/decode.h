// Emblems decoded through GetPicture, the two blocks it hands out copied
// into plain vectors and released.
#ifndef DADAZAVA_TESTS_SUPPORT_DECODE_H
#define DADAZAVA_TESTS_SUPPORT_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/plugin_api.h"
#include "tests/support/bytes.h"

namespace fixture {

// No result code the module gives: a Picture that no call has filled in.
constexpr int kNoResult = -100;

struct Picture {
  int result = kNoResult;
  bool headerNull = false;
  bool pixelsNull = false;
  Bytes header;  // the header block (its first 40 bytes)
  Bytes pixels;  // the pixel block (biSizeImage bytes)

  // Fields of the header block; 0 when there is none.
  std::int32_t Width() const;
  std::int32_t Height() const;
  std::uint16_t BitCount() const;
  std::uint32_t SizeImage() const;
  std::size_t Stride() const;
  // 0xRRGGBB of the pixel at column x, row y counted from the bottom.
  std::uint32_t At(int x, int yFromBottom) const;
};

Picture DecodeMemory(const Bytes& emblem);
Picture DecodeFile(const std::string& path, LONG_PTR offset = 0);

}  // namespace fixture

#endif
