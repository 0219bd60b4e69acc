// Inside the core: the walk over plain (uncompressed) rows that every plain decoder shares.
//
// A source row is ceil(width x bits / 8) bytes, then the read position moves
// on to a multiple of 4 from the header's first byte (the standard BMP row
// padding; for 32-bit rows it is always there already). Where the data end
// inside a row, the whole pixels that are there are decoded, the rest of the
// row is blanked and the walk ends: the rest of the picture stays blank.
#ifndef DADAZAVA_EBM_INTERNAL_PLAIN_ROWS_H
#define DADAZAVA_EBM_INTERNAL_PLAIN_ROWS_H

#include <cstdint>

#include "ebm/internal/decoders.h"

namespace ebm {

// `row(destination, source, pixels)` decodes `pixels` pixels (at most the
// width) whose bytes all lie before the end of the source; each takes
// kOutBytes at the destination.
template <std::uint32_t kBits, std::uint32_t kOutBytes, typename Row>
void WalkPlainRows(DecodeState& s, Row row) {
  const auto width = static_cast<std::uint32_t>(s.width);
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * kBits + 7) / 8;
  const std::uint8_t* cursor = s.srcCursor;
  // At full size the rows go straight to the caller's memory, one step apart.
  RowRun run{};
  const bool straight = kOutBytes == 3 && StraightRows(s, &run);
  std::int32_t i = 0;
  for (; i < s.height; ++i) {
    std::uint8_t* d = straight ? run.first + run.step * i : DestRowAddress(s, i);
    const std::uint64_t left = SourceBytesLeft(s, cursor);
    if (left < rowBytes) {
      const auto pixels = static_cast<std::uint32_t>(left * 8 / kBits);  // below the width
      if (d != nullptr) {
        row(d, cursor, pixels);
        BlankPixels(s, d + static_cast<std::size_t>(pixels) * kOutBytes, width - pixels);
      }
      if (!straight) {
        RowDone(s, i);
      }
      cursor += (static_cast<std::uint64_t>(pixels) * kBits + 7) / 8;
      ++i;
      break;
    }
    if (d != nullptr) {
      row(d, cursor, width);
    }
    if (!straight) {
      RowDone(s, i);
    }
    cursor = AlignFromHeader(s, cursor + rowBytes, 4);
  }
  if (straight) {
    StraightRowsDone(s, i);
  }
  s.srcCursor = cursor;
}

}  // namespace ebm

#endif
