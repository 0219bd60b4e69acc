// 24-bit sources: rows of blue, green, red, each padded to a multiple of 4
// bytes from the header. The CanonicalDib holds the same bytes, so a row is
// one block copy.
#include <cstdint>
#include <cstring>

#include "dib/bmp_format.h"
#include "dib/decoders.h"
#include "dib/normalize.h"

void DecodeRows24() {
  DecodeState& s = gDecodeState;
  if (ReadU32(s.srcHeader + kOffCompression) != BI_RGB) {
    return;  // the picture stays black
  }
  const std::uint64_t rowBytes = 3 * static_cast<std::uint64_t>(s.width);
  const std::uint8_t* cursor = s.srcCursor;
  for (std::int32_t i = 0; i < s.height; ++i) {
    std::uint8_t* d = DestRowAddress(i);
    s.dstRow = d;
    const std::uint64_t left = SourceBytesLeft(cursor);
    if (left < rowBytes) {
      // The data end inside this row: keep the whole pixels that are there.
      std::memcpy(d, cursor, static_cast<std::size_t>(left / 3 * 3));
      cursor += left / 3 * 3;
      break;
    }
    std::memcpy(d, cursor, static_cast<std::size_t>(rowBytes));
    cursor = AlignFromHeader(cursor + rowBytes, 4);
  }
  s.srcCursor = cursor;
}
