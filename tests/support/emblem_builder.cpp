#include "tests/support/emblem_builder.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

Bytes Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  Bytes out;
  PutU32(out, red);
  PutU32(out, green);
  PutU32(out, blue);
  return out;
}

Bytes Dib(const Bmp& bmp) {
  Bytes out;
  PutU32(out, bmp.infoSize);
  PutU32(out, static_cast<std::uint32_t>(bmp.width));
  PutU32(out, static_cast<std::uint32_t>(bmp.height));
  PutU16(out, bmp.planes);
  PutU16(out, bmp.bitCount);
  PutU32(out, bmp.compression);
  PutU32(out, bmp.sizeImage);
  PutU32(out, 2835);  // 72 dpi, ignored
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
  PutU32(out, static_cast<std::uint32_t>(14 + dib.size() - bmp.pixels.size()));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

Bytes Compress(const Bytes& data) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes out(length);
  if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(length);
  return out;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Inflate(const Bytes& emblem, std::size_t capacity) {
  Bytes out(capacity);
  uLongf length = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &length, emblem.data(), static_cast<uLong>(emblem.size())) != Z_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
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

Bytes PlainRows(int width, int rows, int bitCount,
                const std::function<std::uint32_t(int x, int row)>& value) {
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount) + 7) / 8;
  const std::size_t stride = (rowBytes + 3) & ~static_cast<std::size_t>(3);
  Bytes out(stride * static_cast<std::size_t>(rows), 0);
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* row = out.data() + stride * static_cast<std::size_t>(r);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, r);
      const auto ux = static_cast<std::size_t>(x);
      switch (bitCount) {
        case 1: case 2: case 4: {
          const std::size_t bit = ux * static_cast<std::size_t>(bitCount);
          const int shift = 8 - bitCount - static_cast<int>(bit % 8);
          const auto mask = static_cast<std::uint32_t>((1 << bitCount) - 1);
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | ((v & mask) << shift));
          break;
        }
        case 8:
          row[ux] = static_cast<std::uint8_t>(v);
          break;
        case 16:
          row[2 * ux] = static_cast<std::uint8_t>(v);
          row[2 * ux + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        case 24:
          row[3 * ux] = static_cast<std::uint8_t>(v);
          row[3 * ux + 1] = static_cast<std::uint8_t>(v >> 8);
          row[3 * ux + 2] = static_cast<std::uint8_t>(v >> 16);
          break;
        case 32:
          for (int i = 0; i < 4; ++i) {
            row[4 * ux + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
          }
          break;
        default:
          throw std::invalid_argument("bit count");
      }
    }
  }
  return out;
}

namespace {

std::uint32_t HeaderU32(const Bytes& h, std::size_t offset) {
  if (h.size() < offset + 4) {
    return 0;
  }
  return static_cast<std::uint32_t>(h[offset]) | (static_cast<std::uint32_t>(h[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(h[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(h[offset + 3]) << 24);
}

Picture Collect(int result, HLOCAL header, HLOCAL pixels) {
  Picture p;
  p.result = result;
  p.headerNull = header == nullptr;
  p.pixelsNull = pixels == nullptr;
  if (result == 0 && header != nullptr && pixels != nullptr) {
    const auto* h = static_cast<const std::uint8_t*>(header);
    p.header.assign(h, h + 40);
    const std::uint32_t size = HeaderU32(p.header, 20);
    const auto* px = static_cast<const std::uint8_t*>(pixels);
    p.pixels.assign(px, px + size);
  }
  // Off Windows the blocks are plain heap blocks that the host frees.
  if (result == 0) {
    std::free(header);
    std::free(pixels);
  }
  return p;
}

}  // namespace

std::int32_t Picture::Width() const { return static_cast<std::int32_t>(HeaderU32(header, 4)); }
std::int32_t Picture::Height() const { return static_cast<std::int32_t>(HeaderU32(header, 8)); }
std::uint16_t Picture::BitCount() const {
  return header.size() < 16 ? 0 : static_cast<std::uint16_t>(header[14] | (header[15] << 8));
}
std::uint32_t Picture::SizeImage() const { return HeaderU32(header, 20); }
std::size_t Picture::Stride() const {
  return (3 * static_cast<std::size_t>(Width()) + 3) & ~static_cast<std::size_t>(3);
}
std::uint32_t Picture::At(int x, int yFromBottom) const {
  const std::size_t at = static_cast<std::size_t>(yFromBottom) * Stride() + 3 * static_cast<std::size_t>(x);
  if (at + 3 > pixels.size()) {
    throw std::out_of_range("pixel outside the picture");
  }
  return static_cast<std::uint32_t>(pixels[at]) | (static_cast<std::uint32_t>(pixels[at + 1]) << 8) |
         (static_cast<std::uint32_t>(pixels[at + 2]) << 16);
}

Picture DecodeMemory(const Bytes& emblem) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  const int rc = GetPicture(reinterpret_cast<LPCSTR>(emblem.data()),
                            static_cast<LONG_PTR>(emblem.size()), 1, &header, &pixels, nullptr, 0);
  return Collect(rc, header, pixels);
}

Picture DecodeFile(const std::string& path, LONG_PTR offset) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  const int rc = GetPicture(path.c_str(), offset, 0, &header, &pixels, nullptr, 0);
  return Collect(rc, header, pixels);
}

TempFile::TempFile(const Bytes& content, const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dadazava-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  path_ = dir_ + "/" + name;
  std::ofstream out(path_, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace fixture
