// Byte buffers for the tests and the tools that make emblems: little-endian
// writes, checked reads at byte offsets (the core's readers of
// ebm/internal/bmp.h underneath), and the exact-size heap copy through which
// AddressSanitizer sees a read past the end of an input.
//
// Header only, so that the fuzz harness can use the exact copy without
// linking the emblem builder.
#ifndef DADAZAVA_TESTS_SUPPORT_BYTES_H
#define DADAZAVA_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ebm/internal/bmp.h"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// Reads at a byte offset of a buffer, through the module's own
// little-endian readers; an offset whose bytes are not all in the buffer
// throws std::out_of_range instead of reading past it.
inline const std::uint8_t* BytesAt(const Bytes& bytes, std::size_t at, std::size_t count) {
  if (at > bytes.size() || bytes.size() - at < count) {
    throw std::out_of_range("read past the end of the bytes");
  }
  return bytes.data() + at;
}
inline std::uint16_t U16At(const Bytes& bytes, std::size_t at) { return ebm::ReadU16(BytesAt(bytes, at, 2)); }
inline std::uint32_t U32At(const Bytes& bytes, std::size_t at) { return ebm::ReadU32(BytesAt(bytes, at, 4)); }
inline std::int32_t I32At(const Bytes& bytes, std::size_t at) { return ebm::ReadI32(BytesAt(bytes, at, 4)); }

// A copy of `size` bytes in a heap block of exactly that size, so that a
// read at or past its end lands in AddressSanitizer's red zone. A block of
// no bytes is a real allocation of size 0, which no read may touch.
class ExactBlock {
 public:
  ExactBlock(const std::uint8_t* data, std::size_t size)
      : size_(size), block_(new std::uint8_t[size]) {
    if (size != 0) {
      std::memcpy(block_.get(), data, size);
    }
  }
  explicit ExactBlock(const Bytes& bytes) : ExactBlock(bytes.data(), bytes.size()) {}
  // The first `size` bytes of `bytes`.
  ExactBlock(const Bytes& bytes, std::size_t size)
      : ExactBlock(bytes.data(), size <= bytes.size() ? size : throw std::out_of_range("ExactBlock")) {}

  std::uint8_t* data() { return block_.get(); }
  const std::uint8_t* data() const { return block_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> block_;
};

}  // namespace fixture

#endif
