// Emblems made in code: a BMP writer, zlib compression, and decoding
// through GetPicture into plain vectors.
#ifndef DADAZAVA_TESTS_SUPPORT_EMBLEM_BUILDER_H
#define DADAZAVA_TESTS_SUPPORT_EMBLEM_BUILDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/plugin_api.h"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// Header fields in, DIB bytes out. Every field is written as given, so a
// test can state broken values; `sizeImage` 0 stays 0 in the header.
struct Bmp {
  std::uint32_t infoSize = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t sizeImage = 0;
  std::uint32_t clrUsed = 0;
  Bytes palette;  // raw bytes behind the header (RGBQUAD entries)
  Bytes masks;    // raw bytes behind the palette
  Bytes pixels;   // the pixel array
};

// BITMAPINFOHEADER, palette, masks and pixels: what the normaliser reads.
Bytes Dib(const Bmp& bmp);
// The same behind a 14-byte BITMAPFILEHEADER: the file that an emblem inflates to.
Bytes BmpFile(const Bmp& bmp);
// zlib at the default level, so the stream starts 0x78 0x9C.
Bytes Compress(const Bytes& data);
inline Bytes Emblem(const Bmp& bmp) { return Compress(BmpFile(bmp)); }

// Palette entries from 0xRRGGBB colours: blue, green, red, then `reserved`.
Bytes Palette(const std::vector<std::uint32_t>& rgb, std::uint8_t reserved = 0);

// Plain rows in stored order, each padded with zeros to a multiple of 4
// bytes. value(x, row) is a palette index for 1 to 8 bits, a 16- or 32-bit
// word for 16 and 32 bits, and 0xRRGGBB for 24 bits.
Bytes PlainRows(int width, int rows, int bitCount,
                const std::function<std::uint32_t(int x, int row)>& value);

void PutU16(Bytes& out, std::uint16_t v);
void PutU32(Bytes& out, std::uint32_t v);
Bytes Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue);

// The bytes of a file, or none when it cannot be read.
Bytes ReadFileBytes(const std::string& path);
// The whole stream inflated into at most `capacity` bytes; none when it
// does not inflate.
Bytes Inflate(const Bytes& emblem, std::size_t capacity);
// A little-endian field of a BMP held in memory.
std::uint32_t U32At(const Bytes& bytes, std::size_t at);

// A decoded picture, copied out of the two blocks, which are released.
struct Picture {
  int result = -100;
  bool headerNull = false;
  bool pixelsNull = false;
  Bytes header;  // the header block (HeaderSpan bytes)
  Bytes pixels;  // the pixel block (biSizeImage bytes)

  std::int32_t Width() const;
  std::int32_t Height() const;
  std::uint16_t BitCount() const;
  std::uint32_t SizeImage() const;
  std::size_t Stride() const;
  // 0xRRGGBB of the pixel at column x, row y counted from the bottom.
  std::uint32_t At(int x, int yFromBottom) const;
};

Picture DecodeMemory(const Bytes& emblem);
Picture DecodeFile(const std::string& path, LONG_PTR offset = 0);

// A file in a fresh temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& content, const std::string& name = "emblem.ebm");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace fixture

#endif
