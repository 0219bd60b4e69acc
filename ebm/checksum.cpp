// Adler-32 over an emblem's inflated bytes. zlib's own loop adds a byte at
// a time; with SSE2 sixteen bytes go at once, their sum from one sum of
// absolute differences and their weighted sum from two multiply-adds.
// Without SSE2 zlib computes it.
#include "ebm/internal/checksum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <zlib.h>
#endif

namespace ebm {

#if defined(__SSE2__)

namespace {

constexpr std::uint32_t kBase = 65521;

// Bytes taken between two reductions: a multiple of 16 below zlib's 5552,
// so that no 32-bit lane of the sums below can overflow.
constexpr std::size_t kBlock = 5536;

// The sum of the four 32-bit lanes; every sum below fits in 32 bits.
std::uint32_t LaneSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// Sixteen zeros, then sixteen bytes of all ones: from byte 16 - n on, a
// mask of a vector's last n bytes.
alignas(16) constexpr std::uint8_t kLastBytes[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

std::uint32_t Adler32(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t s1 = 1;
  std::uint64_t s2 = 0;
  if (count < 16) {
    for (; count != 0; --count) {
      s1 += *bytes++;
      s2 += s1;
    }
    return static_cast<std::uint32_t>((s2 % kBase) << 16 | (s1 % kBase));
  }
  const __m128i zero = _mm_setzero_si128();
  // Byte i of sixteen is added into s2 (16 - i) times within them.
  const __m128i firstWeights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i lastWeights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  const std::uint8_t* const end = bytes + count;
  while (count >= 16) {
    const std::size_t block = count < kBlock ? count & ~static_cast<std::size_t>(15) : kBlock;
    count -= block;
    __m128i sum = zero;        // the block's bytes so far
    __m128i sumBefore = zero;  // the sums before each sixteen, added up
    __m128i weighted = zero;   // each sixteen's bytes by their weights
    for (std::size_t at = 0; at < block; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      sumBefore = _mm_add_epi32(sumBefore, sum);
      sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lastWeights));
    }
    bytes += block;
    // s2 gains s1 once for every byte, each byte once for every byte from
    // it on: 16 times for each later sixteen, and its weight in its own.
    s2 = (s2 + block * s1 + 16 * static_cast<std::uint64_t>(LaneSum(sumBefore)) + LaneSum(weighted)) % kBase;
    s1 = (s1 + LaneSum(sum)) % kBase;
  }
  if (count != 0) {
    // The last 1 to 15 bytes, as the end of the sixteen before the end with
    // the bytes already taken masked off: byte j of it still counts 16 - j
    // times.
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastBytes + count));
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), keep);
    const __m128i weighted = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights),
                                           _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lastWeights));
    s2 = (s2 + count * s1 + LaneSum(weighted)) % kBase;
    s1 = (s1 + LaneSum(_mm_sad_epu8(v, zero))) % kBase;
  }
  return static_cast<std::uint32_t>(s2 << 16 | s1);
}

#else

std::uint32_t Adler32(const std::uint8_t* bytes, std::size_t count) {
  uLong check = adler32(0, Z_NULL, 0);
  // Emblems inflate to at most 10000 bytes, but a count of any size is
  // taken in pieces zlib's uInt holds.
  while (count != 0) {
    const uInt piece = count < 0x40000000u ? static_cast<uInt>(count) : 0x40000000u;
    check = adler32(check, bytes, piece);
    bytes += piece;
    count -= piece;
  }
  return static_cast<std::uint32_t>(check);
}

#endif

}  // namespace ebm
