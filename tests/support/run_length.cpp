// The run-length writer and encoder (see run_length.h for the codes).
#include "tests/support/run_length.h"

#include <stdexcept>

namespace fixture {

namespace {

// Both the count check in Run and the run search in EncodeRunLength use this limit, so the encoder
// never asks for a run that the writer refuses.
int LongestRun(RunLength kind) { return kind == RunLength::kRle1 ? 254 : 255; }

}  // namespace

int BitCountOf(RunLength kind) {
  switch (kind) {
    case RunLength::kRle8: return 8;
    case RunLength::kRle4: return 4;
    case RunLength::kRle1: return 1;
  }
  throw std::invalid_argument("run-length kind");
}

std::uint32_t CompressionOf(RunLength kind) { return kind == RunLength::kRle8 ? 1u : 2u; }

RunLengthWriter::RunLengthWriter(RunLength kind, std::uint8_t filler) : kind_(kind), filler_(filler) {}

// BI_RLE8 drops `second`. With BI_RLE4, indices 1 and 2 give 0x12. In the one-bit stream the mask
// 0xEE clears bits 4 and 0 of the filler before the pixels go in: filler 0xFF with pixels 1 and 0
// gives 0xFE.
std::uint8_t RunLengthWriter::Packed(int first, int second) const {
  switch (kind_) {
    case RunLength::kRle8:
      return static_cast<std::uint8_t>(first);
    case RunLength::kRle4:
      return static_cast<std::uint8_t>((first & 0xF) << 4 | (second & 0xF));
    case RunLength::kRle1:
      return static_cast<std::uint8_t>((filler_ & 0xEE) | (first & 1) << 4 | (second & 1));
  }
  throw std::invalid_argument("run-length kind");
}

void RunLengthWriter::Run(int count, int first, int second) {
  // Two different indices are refused at 8 bits because Packed would silently lose the second.
  if (count < 1 || count > LongestRun(kind_) || (kind_ == RunLength::kRle8 && first != second)) {
    throw std::invalid_argument("run");
  }
  out_.push_back(static_cast<std::uint8_t>(count));
  out_.push_back(Packed(first, second));
}

void RunLengthWriter::Absolute(const std::vector<int>& indices) {
  // After a zero byte, the counts 0, 1 and 2 are already codes in BI_RLE8 and BI_RLE4; the one-bit
  // stream reserves only 0.
  const std::size_t shortest = kind_ == RunLength::kRle1 ? 1 : 3;
  if (indices.size() < shortest || indices.size() > 255) {
    throw std::invalid_argument("absolute pixels");
  }
  out_.push_back(0);
  out_.push_back(static_cast<std::uint8_t>(indices.size()));
  if (kind_ == RunLength::kRle8) {
    for (int index : indices) {
      out_.push_back(static_cast<std::uint8_t>(index));
    }
  } else {
    for (std::size_t i = 0; i < indices.size(); i += 2) {
      // An odd count leaves half a byte, filled with index 0 rather than the filler: 5 6 7 8 9 at
      // 4 bits becomes 0x56 0x78 0x90.
      out_.push_back(Packed(indices[i], i + 1 < indices.size() ? indices[i + 1] : 0));
    }
  }
  // The whole stream's length is tested, not this code's, since a LoneSkip before it may have
  // shifted the parity.
  if (out_.size() % 2 != 0) {
    out_.push_back(filler_);
  }
}

void RunLengthWriter::EndOfLine() {
  out_.push_back(0);
  out_.push_back(0);
}

void RunLengthWriter::EndOfPicture() {
  // Here 0 1 would start one absolute pixel.
  if (kind_ == RunLength::kRle1) {
    throw std::invalid_argument("the one-bit stream has no end of picture");
  }
  out_.push_back(0);
  out_.push_back(1);
}

void RunLengthWriter::Delta(int dx, int dy) {
  if (kind_ == RunLength::kRle1 || dx < 0 || dx > 255 || dy < 0 || dy > 255) {
    throw std::invalid_argument("delta");
  }
  out_.insert(out_.end(), {0, 2, static_cast<std::uint8_t>(dx), static_cast<std::uint8_t>(dy)});
}

void RunLengthWriter::LoneSkip() {
  if (kind_ != RunLength::kRle1) {
    throw std::invalid_argument("only the one-bit stream has a lone 255");
  }
  out_.push_back(255);
}

Bytes EncodeRunLength(RunLength kind, const std::vector<std::vector<int>>& rows,
                      RunLengthCodes codes) {
  RunLengthWriter stream(kind);
  const auto longest = static_cast<std::size_t>(LongestRun(kind));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<int>& row = rows[r];
    std::size_t x = 0;
    while (x < row.size()) {
      std::size_t same = 1;
      // A longer stretch is split: 600 equal pixels in BI_RLE8 become runs of 255, 255 and 90.
      while (x + same < row.size() && same < longest && row[x + same] == row[x]) {
        ++same;
      }
      if (codes == RunLengthCodes::kRunsOnly || same >= 2) {
        stream.Run(static_cast<int>(same), row[x]);
        x += same;
        continue;
      }
      // A stretch up to the next repeat: absolute when 3 or longer, else
      // runs of one.
      std::size_t n = 1;
      // Stops before a pixel that equals its successor, leaving it to the next run: 1 2 4 3 3
      // gives n = 3. The row's last pixel has no successor and is taken.
      while (x + n < row.size() && n < 255 && !(x + n + 1 < row.size() && row[x + n] == row[x + n + 1])) {
        ++n;
      }
      if (n >= 3) {
        stream.Absolute(std::vector<int>(row.begin() + static_cast<std::ptrdiff_t>(x),
                                         row.begin() + static_cast<std::ptrdiff_t>(x + n)));
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          stream.Run(1, row[x + i]);
        }
      }
      x += n;
    }
    // No rows at all give an empty stream, without an end of picture.
    if (r + 1 < rows.size()) {
      stream.EndOfLine();
    } else if (kind != RunLength::kRle1) {
      stream.EndOfPicture();
    }
  }
  return stream.bytes();
}

}  // namespace fixture
