// Byte buffers for the tests and the tools that make emblems: little-endian
// writes and reads at byte offsets, and the exact-size heap copy through
// which AddressSanitizer sees a read past the end of an input.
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

// Every byte is widened to 32 bits before it is shifted: a byte of 0x80 or
// more shifted into bit 31 of a promoted int would overflow.
inline std::uint16_t U16At(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(p[at]) |
                                    static_cast<std::uint32_t>(p[at + 1]) << 8);
}

inline std::uint32_t U32At(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
         static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

inline std::int32_t I32At(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::int32_t>(U32At(p, at));
}

inline std::uint16_t U16At(const Bytes& bytes, std::size_t at) { return U16At(bytes.data(), at); }
inline std::uint32_t U32At(const Bytes& bytes, std::size_t at) { return U32At(bytes.data(), at); }
inline std::int32_t I32At(const Bytes& bytes, std::size_t at) { return I32At(bytes.data(), at); }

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
