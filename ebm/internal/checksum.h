// Inside the core: the Adler-32 check of an emblem's inflated bytes.
#ifndef DADAZAVA_EBM_INTERNAL_CHECKSUM_H
#define DADAZAVA_EBM_INTERNAL_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace ebm {

// The Adler-32 of `count` bytes, as zlib's adler32(1, bytes, count) gives
// it: the check a zlib stream ends with.
std::uint32_t Adler32(const std::uint8_t* bytes, std::size_t count);

}  // namespace ebm

#endif
