// The walk over plain (uncompressed) rows that every plain decoder shares.
//
// A source row is ceil(width x bits / 8) bytes, then the read position moves
// on to a multiple of 4 from the header's first byte (the standard BMP row
// padding; for 32-bit rows it is always there already). Where the data end
// inside a row, the whole pixels that are there are decoded, the rest of the
// row is blanked and the walk ends: the rest of the picture stays blank.
#ifndef DADAZAVA_EBM_PLAIN_ROWS_H
#define DADAZAVA_EBM_PLAIN_ROWS_H

#include <cstdint>
#include <cstring>

#include "ebm/decoders.h"

// `row(destination, source, pixels)` decodes `pixels` pixels (at most the
// width) whose bytes all lie before the end of the source; each takes
// kOutBytes at the destination.
template <std::uint32_t kBits, std::uint32_t kOutBytes, typename Row>
void WalkPlainRows(DecodeState& s, Row row) {
  const auto width = static_cast<std::uint32_t>(s.width);
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * kBits + 7) / 8;
  const std::uint8_t* cursor = s.srcCursor;
  for (std::int32_t i = 0; i < s.height; ++i) {
    std::uint8_t* d = DestRowAddress(s, i);
    const std::uint64_t left = SourceBytesLeft(s, cursor);
    if (left < rowBytes) {
      const auto pixels = static_cast<std::uint32_t>(left * 8 / kBits);  // below the width
      if (d != nullptr) {
        row(d, cursor, pixels);
        std::memset(d + static_cast<std::size_t>(pixels) * kOutBytes, 0,
                    static_cast<std::size_t>(width - pixels) * kOutBytes);
      }
      RowDone(s, i);
      cursor += (static_cast<std::uint64_t>(pixels) * kBits + 7) / 8;
      break;
    }
    if (d != nullptr) {
      row(d, cursor, width);
    }
    RowDone(s, i);
    cursor = AlignFromHeader(s, cursor + rowBytes, 4);
  }
  s.srcCursor = cursor;
}

#endif
