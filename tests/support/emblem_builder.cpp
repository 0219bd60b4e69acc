// The BMP writer, zlib both ways, palettes, plain rows and pixel patterns.
#include "tests/support/emblem_builder.h"

#include <zlib.h>

#include <stdexcept>
#include <utility>

namespace fixture {

Bytes Dib(const Bmp& bmp) {
  Bytes out;
  // The order of these writes is the layout. They come to 40 bytes whatever `infoSize` claims, so
  // a false size changes the field and not the bytes.
  PutU32(out, bmp.infoSize);
  PutU32(out, static_cast<std::uint32_t>(bmp.width));
  // A negative height keeps its two's complement bits: -2 is written as 0xFFFFFFFE and reads back
  // as -2.
  PutU32(out, static_cast<std::uint32_t>(bmp.height));
  PutU16(out, bmp.planes);
  PutU16(out, bmp.bitCount);
  PutU32(out, bmp.compression);
  PutU32(out, bmp.sizeImage);
  PutU32(out, 2835);  // 72 dpi, which the module ignores
  PutU32(out, 2835);
  PutU32(out, bmp.clrUsed);
  PutU32(out, 0);
  out.insert(out.end(), bmp.palette.begin(), bmp.palette.end());
  out.insert(out.end(), bmp.masks.begin(), bmp.masks.end());
  out.insert(out.end(), bmp.pixels.begin(), bmp.pixels.end());
  return out;
}

Bytes BmpFile(const Bmp& bmp) {
  const Bytes dib = Dib(bmp);
  Bytes out{'B', 'M'};
  PutU32(out, static_cast<std::uint32_t>(14 + dib.size()));
  PutU32(out, 0);
  // The pixel array comes last, so its offset is the file size less its length: 14 + 40 + 8 = 62
  // with a palette of two colours and no masks.
  PutU32(out, static_cast<std::uint32_t>(14 + dib.size() - bmp.pixels.size()));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

Bytes Compress(const Bytes& data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes out(length);
  // `length` goes in as the room in `out` and comes back as the bytes written, hence the resize
  // after it.
  if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(length);
  return out;
}

Bytes Inflate(const Bytes& stream, std::size_t capacity) {
  Bytes out(capacity);
  auto length = static_cast<uLongf>(out.size());
  // Output larger than `capacity` fails as a damaged or cut stream does, so the caller gets no
  // bytes rather than the first part. A stream of no data gives the same empty result.
  if (uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

Bytes Palette(const std::vector<std::uint32_t>& rgb, std::uint8_t reserved) {
  Bytes out;
  for (std::uint32_t c : rgb) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c >> 16));
    out.push_back(reserved);
  }
  return out;
}

Bytes Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  Bytes out;
  PutU32(out, red);
  PutU32(out, green);
  PutU32(out, blue);
  return out;
}

Bytes PlainRows(int width, int rows, int bitCount,
                const std::function<std::uint32_t(int x, int row)>& value) {
  const std::size_t rowBytes =
      (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount) + 7) / 8;
  // Three pixels of 4 bits are 12 bits, which round up to 2 bytes and then to a stride of 4.
  const std::size_t stride = (rowBytes + 3) & ~static_cast<std::size_t>(3);
  Bytes out(stride * static_cast<std::size_t>(rows), 0);
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* row = out.data() + stride * static_cast<std::size_t>(r);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, r);
      const auto ux = static_cast<std::size_t>(x);
      switch (bitCount) {
        case 1: case 2: case 4: {
          // The first pixel takes the highest bits of its byte.
          const std::size_t bit = ux * static_cast<std::size_t>(bitCount);
          // For 2 bits and x 5, the bit offset is 10: byte 1, shift 8 - 2 - 2 = 4. The OR relies
          // on the rows starting as zeros.
          const int shift = 8 - bitCount - static_cast<int>(bit % 8);
          const auto mask = static_cast<std::uint32_t>((1 << bitCount) - 1);
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | ((v & mask) << shift));
          break;
        }
        case 8:
          row[ux] = static_cast<std::uint8_t>(v);
          break;
        case 16:
        case 24:
        case 32:
          // The low byte goes first, so a 24-bit 0x102030 is stored as 30 20 10, which is blue,
          // green, red.
          for (std::size_t i = 0; i < static_cast<std::size_t>(bitCount / 8); ++i) {
            row[ux * static_cast<std::size_t>(bitCount / 8) + i] = static_cast<std::uint8_t>(v >> (8 * i));
          }
          break;
        default:
          throw std::invalid_argument("bit count");
      }
    }
  }
  return out;
}

Bmp PlainPicture(int width, int height, int bitCount, Bytes palette,
                 const std::function<std::uint32_t(int x, int row)>& value) {
  Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = static_cast<std::uint16_t>(bitCount);
  bmp.palette = std::move(palette);
  // The sign stays in the header and only the row count drops it. Row 0 is the first stored row,
  // so `value` sees the top row first when the height is negative.
  bmp.pixels = PlainRows(width, height < 0 ? -height : height, bitCount, value);
  return bmp;
}

Bytes StreamEndingPastTheWindow(const Bytes& file) {
  const Bytes emptyBlock{0x00, 0x00, 0x00, 0xFF, 0xFF};
  Bytes stream{0x78, 0x9C};
  stream.reserve(11000 + file.size());
  // The stream grows from 2 bytes in steps of 5 and stops at 10002, so the block that holds the
  // file begins behind the first 10000 bytes.
  while (stream.size() < 10000) {
    stream.insert(stream.end(), emptyBlock.begin(), emptyBlock.end());
  }
  // A stored block has a 16-bit length, so `file` may hold at most 65535 bytes.
  const auto len = static_cast<std::uint16_t>(file.size());
  stream.push_back(0x01);
  PutU16(stream, len);
  PutU16(stream, static_cast<std::uint16_t>(~len));
  stream.insert(stream.end(), file.begin(), file.end());
  // The empty blocks add no data, so the checksum covers the file alone. It is written high byte
  // first, unlike the block lengths.
  const uLong adler = adler32(adler32(0, nullptr, 0), file.data(), static_cast<uInt>(file.size()));
  for (int shift = 24; shift >= 0; shift -= 8) {
    stream.push_back(static_cast<std::uint8_t>(adler >> shift));
  }
  return stream;
}

Bmp Rgb24Picture(int width, int height) {
  return PlainPicture(width, height, 24, {},
                      [](int x, int r) { return static_cast<std::uint32_t>(0x010203 * (x + 1) + r); });
}

Bmp PaletteSizing(int bits, int width, int height, std::uint32_t clrUsed, std::size_t entries) {
  std::vector<std::uint32_t> colours;
  for (std::size_t i = 0; i < entries; ++i) {
    colours.push_back(static_cast<std::uint32_t>(0x102030 + i));
  }
  Bmp bmp = PlainPicture(width, height, bits, Palette(colours), [](int, int) { return 0; });
  // Set apart from the stored colours, so the header can claim more or fewer entries than follow
  // it.
  bmp.clrUsed = clrUsed;
  return bmp;
}

std::uint32_t Gradient(int x, int row) {
  // Each channel wraps at 256: red at x 7, row 0 is 264, kept as 8. No step is a multiple of 256,
  // so a move of one column or row changes all three channels.
  return static_cast<std::uint32_t>(((x * 37 + row * 11 + 5) & 0xFF) << 16 |
                                    ((x * 13 + row * 71 + 9) & 0xFF) << 8 |
                                    ((x * 97 + row * 3 + 1) & 0xFF));
}

std::uint32_t Scatter(int x, int row, std::uint32_t seed) {
  // Unsigned arithmetic wraps by definition, so a pixel has the same value on every platform. The
  // shifts carry high bits down into the low ones.
  std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^
                    static_cast<std::uint32_t>(row) * 40503u ^ seed;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return v ^ (v >> 15);
}

}  // namespace fixture
