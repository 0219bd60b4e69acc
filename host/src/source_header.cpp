/*
 * Inflates just the first 34 bytes of an emblem, picks four fields out of them, and puts a name to
 * the compression number. Each early return hands back a header with readable false and zero
 * fields, so a caller must test readable before it uses the rest.
 */
#include "host/src/source_header.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "host/src/bmp_fields.h"

namespace spihost {

namespace {

// The 14-byte file header, then the first 20 bytes of the information header.
constexpr std::size_t kWanted = 14 + 20;

}  // namespace

std::string SourceHeader::CompressionName() const {
  switch (compression) {
    case 0: return "plain";
    case 1: return "RLE8";
    case 2: return bitCount == 1 ? "1-bit RLE" : "RLE4";
    case 3: return "bit fields";
    case 0x35363552u: return "R565";
    default: return "compression " + std::to_string(compression);
  }
}

SourceHeader ReadSourceHeader(const std::vector<std::uint8_t>& emblem) {
  SourceHeader header;
  if (emblem.size() < 2) {
    return header;
  }
  std::uint8_t out[kWanted];
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    return header;
  }
  // const_cast: zlib's next_in is not const-qualified but is only read.
  stream.next_in = const_cast<Bytef*>(emblem.data());
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(emblem.size(), 10000));
  stream.next_out = out;
  stream.avail_out = sizeof out;
  int status = Z_OK;
  // When the input runs out, inflate returns Z_BUF_ERROR, which ends the loop.
  while (stream.avail_out > 0 && status == Z_OK) {
    status = inflate(&stream, Z_NO_FLUSH);
  }
  inflateEnd(&stream);
  // The bytes delivered decide, not status: a stream of exactly 34 bytes may end with Z_STREAM_END
  // and still counts.
  if (stream.avail_out != 0) {
    return header;
  }
  const std::uint8_t* info = out + 14;
  header.readable = true;
  header.width = I32(info + 4);
  header.height = I32(info + 8);
  header.bitCount = U16(info + 14);
  header.compression = U32(info + 16);
  return header;
}

}  // namespace spihost
