// The host's own look at an emblem, for display only: inflate the start of
// the stream and read the BMP information header it holds.
#ifndef DADAZAVA_HOST_SOURCE_HEADER_H
#define DADAZAVA_HOST_SOURCE_HEADER_H

#include <cstdint>
#include <string>
#include <vector>

namespace spihost {

struct SourceHeader {
  bool readable = false;  // the stream inflated far enough to hold the header
  std::int32_t width = 0;
  std::int32_t height = 0;  // as stored: negative for top-down rows
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;

  bool TopDown() const { return height < 0; }
  // "plain", "RLE8", "RLE4", "1-bit RLE", "bit fields", "R565" or the number.
  std::string CompressionName() const;
};

SourceHeader ReadSourceHeader(const std::vector<std::uint8_t>& emblem);

}  // namespace spihost

#endif
