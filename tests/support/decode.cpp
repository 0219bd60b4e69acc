// GetPicture's blocks copied out into a Picture.
#include "tests/support/decode.h"

#include <cstdlib>
#include <stdexcept>

#include "ebm/ebm.h"
#include "plugin/result_codes.h"

namespace fixture {

namespace {

// Gives 0 when the header is too short for the field, so the accessors below can be called on a
// Picture whose call failed.
std::uint32_t HeaderU32(const Bytes& h, std::size_t at) { return h.size() < at + 4 ? 0 : U32At(h, at); }

Picture Collect(int result, HLOCAL header, HLOCAL pixels) {
  Picture p;
  p.result = result;
  p.headerNull = header == nullptr;
  p.pixelsNull = pixels == nullptr;
  if (result == kResultSuccess && header != nullptr && pixels != nullptr) {
    const auto* h = static_cast<const std::uint8_t*>(header);
    p.header.assign(h, h + ebm::kInfoHeaderSize);
    const auto* px = static_cast<const std::uint8_t*>(pixels);
    // The length is biSizeImage at offset 20, read from the copy just made, so the header has to
    // be copied first.
    p.pixels.assign(px, px + HeaderU32(p.header, 20));
  }
  // Off Windows the blocks are plain heap blocks, which the host frees.
  if (result == kResultSuccess) {
    // Comes after the copies, which read these blocks. A null here is harmless, as free ignores
    // it.
    std::free(header);
    std::free(pixels);
  }
  return p;
}

}  // namespace

std::int32_t Picture::Width() const { return static_cast<std::int32_t>(HeaderU32(header, 4)); }
std::int32_t Picture::Height() const { return static_cast<std::int32_t>(HeaderU32(header, 8)); }
std::uint16_t Picture::BitCount() const { return header.size() < 16 ? 0 : U16At(header, 14); }
std::uint32_t Picture::SizeImage() const { return HeaderU32(header, 20); }
std::size_t Picture::Stride() const {
  return static_cast<std::size_t>(ebm::RowStride(ebm::PixelFormat::kBgr24, Width()));
}
std::uint32_t Picture::At(int x, int yFromBottom) const {
  // With a stride of 16, x 2 in row 1 starts at 16 + 6 = 22. The check below is against the whole
  // block, so x must be less than Width().
  const std::size_t at = static_cast<std::size_t>(yFromBottom) * Stride() + 3 * static_cast<std::size_t>(x);
  if (at + 3 > pixels.size()) {
    throw std::out_of_range("pixel outside the picture");
  }
  // Blue is stored first: bytes 30 20 10 (hex) give 0x102030.
  return static_cast<std::uint32_t>(pixels[at]) | static_cast<std::uint32_t>(pixels[at + 1]) << 8 |
         static_cast<std::uint32_t>(pixels[at + 2]) << 16;
}

Picture DecodeMemory(const Bytes& emblem) {
  // Null beforehand, so headerNull and pixelsNull show whether the call set them.
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  // With 1 as the third argument the second is the byte count; DecodeFile passes 0 there and a
  // file offset.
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

}  // namespace fixture
