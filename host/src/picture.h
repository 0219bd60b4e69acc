// The picture GetPicture hands over, checked, and written as PNG or BMP.
#ifndef DADAZAVA_HOST_PICTURE_H
#define DADAZAVA_HOST_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/src/io.h"
#include "host/src/plugin.h"

namespace spihost {

// A 24-bit DIB's pixels as the module delivers them: rows of blue, green,
// red, padded to a multiple of 4 bytes, bottom row first unless the height
// was negative.
struct PictureView {
  int width = 0;
  int height = 0;
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  bool bottomUp = true;

  // Row `y` counted from the top.
  const std::uint8_t* Row(int y) const {
    const int stored = bottomUp ? height - 1 - y : y;
    return pixels + static_cast<std::size_t>(stored) * stride;
  }
  // 0xRRGGBB of column x, row y from the top.
  std::uint32_t At(int x, int y) const {
    const std::uint8_t* p = Row(y) + 3 * static_cast<std::size_t>(x);
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }
};

// Reads the header block; returns an empty string and fills `view`, or the
// reason the host cannot use the picture.
std::string ViewBlocks(const Blocks& blocks, PictureView* view);

// Which colour becomes see-through in a PNG with alpha.
struct Transparency {
  enum class Kind { kNone, kGameRule, kExact };
  Kind kind = Kind::kNone;
  std::uint32_t colour = 0;  // for kExact, 0xRRGGBB

  // The game works in 16-bit colour: everything that masks to magenta
  // (f800f8 under f8f8f8) is see-through there.
  bool Matches(std::uint32_t rgb) const {
    switch (kind) {
      case Kind::kGameRule: return (rgb & 0xF8F8F8u) == 0xF800F8u;
      case Kind::kExact: return rgb == colour;
      case Kind::kNone: break;
    }
    return false;
  }
};

// A limit on what one output may hold: far above any emblem (a picture of
// the largest size an emblem may declare, 9999 × 9999, passes at scale 1),
// low enough that a large --scale fails cleanly rather than exhausting memory.
constexpr std::uint64_t kMaxOutputPixels = std::uint64_t{1} << 28;

// The size of a BMP file of width × height, and the most a PNG of that size
// may take, for pictures of at most kMaxOutputPixels.
std::uint64_t EncodedBmpBytes(std::uint64_t width, std::uint64_t height);
std::uint64_t EncodedPngBound(std::uint64_t width, std::uint64_t height, bool alpha);

// Why the picture cannot be written at this scale (too many pixels, or too
// large for a BMP file), or an empty string.
std::string ScaleProblem(const PictureView& view, int scale, bool bmp);

// Writes PNG files, each pixel a square of scale × scale. One writer
// serves one thread and keeps its deflate stream from picture to picture.
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // False when deflate fails; the sink's Finish tells whether every byte
  // was written.
  bool Write(const PictureView& view, int scale, const Transparency& transparency, Sink& sink);

 private:
  bool Deflate(const std::uint8_t* data, std::size_t size, bool last, Sink& sink);
  void Chunk(const char* type, const std::uint8_t* data, std::size_t size, Sink& sink);

  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> compressed_;
};

// Writes a 24-bit BMP file, bottom row first, each pixel a square of
// scale × scale. At scale 1 the module's rows are written in place, behind
// the headers, in one call. The sink's Finish tells whether every byte was
// written.
bool WriteBmp(const PictureView& view, int scale, Sink& sink);

}  // namespace spihost

#endif
