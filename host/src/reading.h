// The host's own reading of an emblem, made before the module is called:
// it inflates the stream as the module does and reads the BMP header's
// fields. It says how far the picture gets through the module's checks,
// and so explains a result of "broken data" (the module's result stays the
// authority), and how much memory the module takes to decode it.
#ifndef DADAZAVA_HOST_READING_H
#define DADAZAVA_HOST_READING_H

#include <cstdint>
#include <string>
#include <vector>

namespace spihost {

struct EmblemReading {
  enum class Stage {
    kNotAnEmblem,   // too short, or not the bytes 78 9C: result 2
    kBroken,        // the stream or the header is refused: result 3
    kAccepted,      // the header passes; the module allocates its working pictures
  };
  Stage stage = Stage::kNotAnEmblem;
  std::string why;  // for kBroken: which check fails, naming the field and value

  // For kAccepted: the header's fields.
  std::int32_t width = 0;
  std::int32_t rows = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  // The most memory the module holds at once while decoding it: its
  // working pictures, and the two blocks it hands over.
  std::uint64_t moduleBytes = 0;
  // The 24-bit pixel block the host receives.
  std::uint64_t pixelBytes = 0;
};

// `data` is the source as the module sees it from memory (its first 10000
// bytes count).
EmblemReading ReadEmblem(const std::vector<std::uint8_t>& data);

// What a result of 3 means for this emblem: the reading's explanation, or,
// where the header reads well, the likeliest cause.
std::string ExplainBrokenData(const EmblemReading& reading);

// "612 MB", "4.0 KB", "1.5 GB" (powers of 1024).
std::string SizeText(std::uint64_t bytes);

}  // namespace spihost

#endif
