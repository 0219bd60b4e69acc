// The run-length streams of palette pictures, written code by code or
// encoded from rows of indices: BI_RLE8 (8 bits), BI_RLE4 (4 bits) and the
// one-bit stream (1 bit, compression 2).
//
// The three share their codes, with these differences:
//   - BI_RLE8 and BI_RLE4: 0 0 ends a line, 0 1 ends the picture, 0 2 dx dy
//     moves the position, 0 n (n >= 3) starts n absolute pixels;
//   - the one-bit stream: 0 0 ends a line and 0 n (n >= 1) starts n absolute
//     pixels, so it has neither an end of picture nor a delta; a lone 255
//     where a count would stand is a one-byte code that draws nothing, and
//     runs hold at most 254 pixels;
//   - a run's value byte holds one index (8 bits) or two that alternate:
//     the high and low nibble (4 bits), bits 4 and 0 (1 bit), first pixel
//     first;
//   - absolute pixels are packed the same way, and are followed by a byte
//     of padding when they would leave the stream at an odd offset, counted
//     from its start.
#ifndef DADAZAVA_TESTS_SUPPORT_RUN_LENGTH_H
#define DADAZAVA_TESTS_SUPPORT_RUN_LENGTH_H

#include <cstdint>
#include <vector>

#include "tests/support/bytes.h"

namespace fixture {

enum class RunLength { kRle8, kRle4, kRle1 };

int BitCountOf(RunLength kind);
std::uint32_t CompressionOf(RunLength kind);  // 1 for BI_RLE8, 2 for the others

// A stream written one code at a time. Codes the stream does not have, and
// counts it cannot hold, throw std::invalid_argument.
class RunLengthWriter {
 public:
  // `filler` is written where the decoder reads nothing: the padding after
  // absolute pixels, and the bits of a one-bit stream's bytes that hold no
  // pixel.
  explicit RunLengthWriter(RunLength kind, std::uint8_t filler = 0);

  // `count` pixels of one index.
  void Run(int count, int index) { Run(count, index, index); }
  // `count` pixels alternating between `first` and `second` (4 and 1 bits).
  void Run(int count, int first, int second);
  void Absolute(const std::vector<int>& indices);
  void EndOfLine();
  void EndOfPicture();        // not in the one-bit stream
  void Delta(int dx, int dy);  // not in the one-bit stream
  void LoneSkip();            // the one-bit stream's lone 255

  const Bytes& bytes() const { return out_; }

 private:
  std::uint8_t Packed(int first, int second) const;

  RunLength kind_;
  std::uint8_t filler_;
  Bytes out_;
};

enum class RunLengthCodes {
  kRunsOnly,          // every stretch of one index as a run
  kRunsAndAbsolute,   // runs of 2 or more; 3 or more pixels without a repeat as absolute pixels
};

// Rows of indices in stored order (the first row stored first), encoded
// with an end of line between rows and, where the stream has one, an end of
// picture after the last.
Bytes EncodeRunLength(RunLength kind, const std::vector<std::vector<int>>& rows,
                      RunLengthCodes codes);

}  // namespace fixture

#endif
