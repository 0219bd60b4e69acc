// The fuzz targets' handling of one input and the rules checked on each
// result (see harness.h).
#include "fuzz/harness.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ebm/bmp_format.h"
#include "ebm/header.h"
#include "ebm/normalize.h"
#include "plugin/plugin_api.h"
#include "tests/support/bytes.h"
#include "winapi/portable_seam.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DADAZAVA_HARNESS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(DADAZAVA_HARNESS_ASAN)
#define DADAZAVA_HARNESS_ASAN 1
#endif
#if defined(DADAZAVA_HARNESS_ASAN)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC ships the runtime without this header.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif
#endif

namespace harness {

namespace {

constexpr std::size_t kWindow = 10000;       // source and inflate windows
constexpr std::size_t kFileHeader = 14;      // BITMAPFILEHEADER, skipped
constexpr std::size_t kProbe = 2000;         // IsSupported reads this many bytes
constexpr std::int32_t kMaxExtent = 10000;   // widths and heights stay below
// Pictures up to this many pixels are also checked pixel by pixel; larger
// ones (legitimate up to 9999 x 9999) only for their blocks, headers and row
// padding, so that a few of them do not stall the fuzzer. The same code runs
// for both sizes.
constexpr std::uint64_t kDeepCheckPixels = std::uint64_t{1} << 20;

// False only for a picture of valid size above kDeepCheckPixels.
bool DeepCheck(const std::uint8_t* header) {
  const std::int64_t width = ReadI32(header + kOffWidth);
  std::int64_t height = ReadI32(header + kOffHeight);
  height = height < 0 ? -height : height;
  if (width < 1 || width >= kMaxExtent || height < 1 || height >= kMaxExtent) {
    return true;  // refused in any case, so cheap
  }
  return static_cast<std::uint64_t>(width * height) <= kDeepCheckPixels;
}

// |biHeight|, without overflow for the most negative value.
std::int32_t Rows(const std::uint8_t* header) {
  const std::int64_t height = ReadI32(header + kOffHeight);
  const std::int64_t rows = height < 0 ? -height : height;
  return rows > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(rows);
}

// The size the allocator gave a block, where the sanitizer can tell; else `expected`.
std::size_t BlockSize(const void* block, std::size_t expected) {
#if defined(DADAZAVA_HARNESS_ASAN)
  if (__sanitizer_get_ownership(block) != 0) {
    return __sanitizer_get_allocated_size(block);
  }
#endif
  (void)block;
  return expected;
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

std::uint32_t PaletteEntriesOf(const std::uint8_t* h) {
  const std::uint16_t bits = ReadU16(h + kOffBitCount);
  if (bits > 8) {
    return 0;
  }
  const std::uint32_t used = ReadU32(h + kOffClrUsed);
  return used != 0 ? used : (1u << bits);
}

// The rows of a bottom-up DIB: every byte between a row's last pixel and the
// next row must still be zero.
std::string CheckRowPadding(const std::uint8_t* rows, std::int32_t width,
                                   std::int32_t height, std::size_t pixelBytes,
                                   const char* what) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
  const std::size_t stride = (rowBytes + 3) & ~static_cast<std::size_t>(3);
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* row = rows + static_cast<std::size_t>(r) * stride;
    for (std::size_t i = rowBytes; i < stride; ++i) {
      if (row[i] != 0) {
        return std::string(what) + ": padding byte " + Num(i) + " of row " +
               Num(static_cast<std::uint64_t>(r)) + " is not zero";
      }
    }
  }
  return "";
}

// A CanonicalDib made from the source header `src`: the header fields, the
// palette, the block size and the zero row padding.
std::string CheckCanonicalDib(const std::uint8_t* dib, const std::uint8_t* src,
                                     bool expanded) {
  const std::int32_t width = ReadI32(src + kOffWidth);
  const std::int32_t height = Rows(src);
  const std::uint16_t srcBits = ReadU16(src + kOffBitCount);
  const bool indexed = srcBits <= 8 && !expanded;
  const char* what = expanded ? "expanded dib" : "canonical dib";

  std::uint32_t entries = 0;
  if (indexed) {
    const std::uint32_t limit = 1u << srcBits;
    const std::uint32_t declared = PaletteEntriesOf(src);
    entries = declared < limit ? declared : limit;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (indexed ? 1u : 3u);
  const std::size_t stride = (rowBytes + 3) & ~static_cast<std::size_t>(3);
  const std::size_t image = stride * static_cast<std::size_t>(height);

  struct Field {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t expected;
    const char* name;
  };
  const Field fields[] = {
      {kOffSize, 4, 40, "biSize"},
      {kOffWidth, 4, static_cast<std::uint32_t>(width), "biWidth"},
      {kOffHeight, 4, static_cast<std::uint32_t>(height), "biHeight"},
      {kOffPlanes, 2, 1, "biPlanes"},
      {kOffBitCount, 2, indexed ? 8u : 24u, "biBitCount"},
      {kOffCompression, 4, BI_RGB, "biCompression"},
      {kOffSizeImage, 4, static_cast<std::uint32_t>(image), "biSizeImage"},
      {24, 4, 0, "biXPelsPerMeter"},
      {28, 4, 0, "biYPelsPerMeter"},
      {kOffClrUsed, 4, entries == 256 ? 0 : entries, "biClrUsed"},
      {36, 4, 0, "biClrImportant"},
  };
  for (const Field& f : fields) {
    const std::uint32_t got = f.size == 2 ? ReadU16(dib + f.offset) : ReadU32(dib + f.offset);
    if (got != f.expected) {
      return std::string(what) + ": " + f.name + " is " + Num(got) + ", expected " +
             Num(f.expected);
    }
  }
  const std::size_t total = 40 + 4 * static_cast<std::size_t>(entries) + image;
  const std::size_t actual = BlockSize(dib, total);
  if (actual != total) {
    return std::string(what) + ": block of " + Num(actual) + " bytes, expected " + Num(total);
  }
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint8_t* in = src + 40 + 4 * static_cast<std::size_t>(i);
    const std::uint8_t* out = dib + 40 + 4 * static_cast<std::size_t>(i);
    if (out[0] != in[0] || out[1] != in[1] || out[2] != in[2] || out[3] != 0) {
      return std::string(what) + ": palette entry " + Num(i) + " not copied as blue, green, red, 0";
    }
  }
  return CheckRowPadding(dib + 40 + 4 * static_cast<std::size_t>(entries), width, height,
                         indexed ? 1 : 3, what);
}

// ExpandTo24's output against its 8-bit input: every index the palette holds
// becomes that entry's blue, green and red. (Indices past the palette are the
// implementer's choice and are only required not to read outside it.)
std::string CheckExpansion(const std::uint8_t* dib8, const std::uint8_t* dib24) {
  const std::int32_t width = ReadI32(dib8 + kOffWidth);
  const std::int32_t height = ReadI32(dib8 + kOffHeight);
  const std::uint32_t clrUsed = ReadU32(dib8 + kOffClrUsed);
  const std::uint32_t entries = clrUsed == 0 ? 256 : clrUsed;
  const std::size_t inStride = (static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::size_t outStride =
      (3 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::uint8_t* palette = dib8 + 40;
  const std::uint8_t* in = palette + 4 * static_cast<std::size_t>(entries);
  const std::uint8_t* out = dib24 + 40;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* src = in + static_cast<std::size_t>(r) * inStride;
    const std::uint8_t* dst = out + static_cast<std::size_t>(r) * outStride;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t index = src[x];
      const std::uint8_t* entry = palette + 4 * static_cast<std::size_t>(index);
      const std::uint8_t* pixel = dst + 3 * static_cast<std::size_t>(x);
      if (index < entries &&
          (pixel[0] != entry[0] || pixel[1] != entry[1] || pixel[2] != entry[2])) {
        return "expanded dib: pixel " + Num(static_cast<std::uint64_t>(x)) + " of row " +
               Num(static_cast<std::uint64_t>(r)) + " is not the colour of its index";
      }
    }
  }
  return "";
}

}  // namespace

// Target fuzz_dib: the bytes are the inflated data from the information
// header on. The header is read with exactly that many available bytes and,
// when accepted, decoded at full size and sampled to a small size; both
// pictures keep their row padding, and the sampled picture is nearest
// sampling of the full one.
std::string RunDib(const std::uint8_t* data, std::size_t size) {
  if (size > UINT32_MAX) {
    return "";
  }
  const auto source = fixture::ExactBlock(data, size);
  DibHeader dib;
  const Refusal refusal = ReadDibHeader(source.data(), static_cast<std::uint32_t>(size), &dib);
  if (refusal.kind != RefusalKind::kNone) {
    return "";
  }
  if (size < 40) {
    return "the header was accepted from " + Num(size) + " available bytes";
  }
  if (!DeepCheck(source.data())) {
    return "";
  }
  const std::size_t stride = Stride24(dib.width);
  std::vector<std::uint8_t> full(stride * static_cast<std::size_t>(dib.height), 0);
  if (!NormalizeDib(dib, PixelTarget{full.data(), stride, RowOrder::kBottomUp, dib.width, dib.height})) {
    return "NormalizeDib refused a usable target";
  }
  std::string problem = CheckRowPadding(full.data(), dib.width, dib.height, 3, "full decode");
  if (!problem.empty()) {
    return problem;
  }
  const std::int32_t w = 1 + static_cast<std::int32_t>(size % 7);
  const std::int32_t h = 1 + static_cast<std::int32_t>(size % 5);
  const std::size_t sampledStride = 3 * static_cast<std::size_t>(w);
  std::vector<std::uint8_t> sampled(sampledStride * static_cast<std::size_t>(h), 0);
  NormalizeDib(dib, PixelTarget{sampled.data(), sampledStride, RowOrder::kTopDown, w, h});
  for (std::int32_t y = 0; y < h; ++y) {
    const std::int32_t sy = SampledIndex(y, h, dib.height);
    const std::uint8_t* from = full.data() + static_cast<std::size_t>(dib.height - 1 - sy) * stride;
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int32_t sx = SampledIndex(x, w, dib.width);
      if (std::memcmp(sampled.data() + static_cast<std::size_t>(y) * sampledStride + 3 * static_cast<std::size_t>(x),
                      from + 3 * static_cast<std::size_t>(sx), 3) != 0) {
        return "sampled pixel " + Num(static_cast<std::uint64_t>(x)) + ", " + Num(static_cast<std::uint64_t>(y)) +
               " is not its nearest source pixel";
      }
    }
  }
  return "";
}

namespace {

// The two blocks of a successful GetPicture: a 40-byte 24-bit header and
// biSizeImage bytes of rows with zero padding, for the picture whose source
// header is `src`.
std::string CheckPictureBlocks(HLOCAL header, HLOCAL pixels, const std::uint8_t* src) {
  if (header == nullptr || pixels == nullptr) {
    return "GetPicture returned 0 with a null block";
  }
  const auto* h = static_cast<const std::uint8_t*>(header);
  const std::int32_t width = ReadI32(src + kOffWidth);
  const std::int32_t height = Rows(src);
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::size_t image = stride * static_cast<std::size_t>(height);
  if (BlockSize(header, 40) != 40) {
    return "header block is not 40 bytes";
  }
  if (BlockSize(pixels, image) != image) {
    return "pixel block is not biSizeImage bytes";
  }
  if (ReadU32(h + kOffSize) != 40 || ReadI32(h + kOffWidth) != width ||
      ReadI32(h + kOffHeight) != height || ReadU16(h + kOffPlanes) != 1 ||
      ReadU16(h + kOffBitCount) != 24 || ReadU32(h + kOffCompression) != BI_RGB ||
      ReadU32(h + kOffSizeImage) != image || ReadU32(h + kOffClrUsed) != 0) {
    return "header block fields differ from the source's picture";
  }
  return CheckRowPadding(static_cast<const std::uint8_t*>(pixels), width, height, 3,
                         "pixel block");
}

// What the core makes of a BMP file on its own: the 24-bit rows GetPicture
// must hand over, or false when the picture is refused. With `rows` null
// only the verdict is wanted.
bool DecodeDirectly(const std::uint8_t* bmp, std::size_t size, std::string* rows) {
  const std::size_t dibBytes = size > kFileHeader ? size - kFileHeader : 0;
  const auto dibCopy = fixture::ExactBlock(bmp + (size > kFileHeader ? kFileHeader : size), dibBytes);
  DibHeader dib;
  if (ReadDibHeader(dibCopy.data(), static_cast<std::uint32_t>(dibBytes), &dib).kind != RefusalKind::kNone) {
    return false;
  }
  if (rows == nullptr) {
    return true;
  }
  const std::size_t stride = Stride24(dib.width);
  rows->assign(stride * static_cast<std::size_t>(dib.height), '\0');
  NormalizeDib(dib, PixelTarget{reinterpret_cast<std::uint8_t*>(rows->data()), stride, RowOrder::kBottomUp,
                                dib.width, dib.height});
  return true;
}

std::string CheckGetPicture(const std::uint8_t* emblem, std::size_t size,
                                   const std::uint8_t* bmp, std::size_t bmpSize,
                                   bool inflates) {
  const auto copy = fixture::ExactBlock(emblem, size);
  const PortableAllocationStats before = PortableGetAllocationStats();
  HLOCAL unset = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = unset;
  HLOCAL pixels = unset;
  const int result = GetPicture(reinterpret_cast<LPCSTR>(copy.data()), static_cast<LONG_PTR>(size),
                                1, &header, &pixels, nullptr, 0);
  const PortableAllocationStats after = PortableGetAllocationStats();
  std::string problem;
  std::string expectedRows;
  const bool deep = bmpSize >= kFileHeader + 40 && DeepCheck(bmp + kFileHeader);
  // The verdict of NormalizeDib on its own is taken for pictures of up to
  // kDeepCheckPixels; a larger one has only to decode or be refused.
  const bool fits = inflates && bmpSize <= kWindow;
  const bool accepted = fits && (deep ? DecodeDirectly(bmp, bmpSize, &expectedRows) : true);
  if (result == 0) {
    if (!accepted) {
      problem = "GetPicture returned 0 for data that inflation or NormalizeDib refuses";
    } else if (!deep) {
      problem = CheckPictureBlocks(header, pixels, bmp + kFileHeader);
    } else {
      problem = CheckPictureBlocks(header, pixels, bmp + kFileHeader);
      if (problem.empty() && std::memcmp(pixels, expectedRows.data(), expectedRows.size()) != 0) {
        problem = "pixel block differs from NormalizeDib and ExpandTo24 on the same BMP";
      }
    }
    if (problem.empty() && after.liveLocal != before.liveLocal + 2) {
      problem = "GetPicture returned 0 but did not hand over exactly two local blocks";
    }
    // The host's release of both blocks (free() off Windows, with the seam's count).
    if (header != unset) {
      LocalFree(header);
    }
    if (pixels != unset) {
      LocalFree(pixels);
    }
  } else if (result == 3) {
    if (accepted && deep) {
      problem = "GetPicture returned 3 for a BMP that NormalizeDib accepts";
    }
    if (problem.empty() && (header != unset || pixels != unset)) {
      problem = "GetPicture wrote an output pointer on result 3";
    }
    if (problem.empty() && after.liveLocal != before.liveLocal) {
      problem = "GetPicture kept a local block on result 3";
    }
  } else {
    problem = "GetPicture returned " + std::to_string(result) + " for a compressed emblem";
  }
  if (problem.empty() && PortableGetAllocationStats().liveGlobal != before.liveGlobal) {
    problem = "GetPicture did not release its working DIB";
  }
  return problem;
}

}  // namespace

// Target fuzz_picture: the bytes are the BMP file. They are compressed (so
// that the stream starts 0x78 0x9C and inflates) and decoded from memory.
std::string RunPicture(const std::uint8_t* data, std::size_t size) {
  uLongf length = compressBound(static_cast<uLong>(size));
  std::unique_ptr<std::uint8_t[]> compressed(new std::uint8_t[length]);
  if (compress2(compressed.get(), &length, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) !=
      Z_OK) {
    return "";
  }
  // The stream inflates exactly when it lies within the source window.
  return CheckGetPicture(compressed.get(), length, data, size, length <= kWindow);
}

namespace {

// A memory file holding the bytes, reached by name through /proc.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) {
    fd_ = memfd_create("emblem", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd_ >= 0 && done < size) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (fd_ >= 0) {
      lseek(fd_, 0, SEEK_SET);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

bool Signature(const std::uint8_t* data, std::size_t size) {
  return size >= 2 && data[0] == 0x78 && data[1] == 0x9C;
}

std::string CheckPictureInfo(const std::uint8_t* data, std::size_t size, LPCSTR source,
                                    LONG_PTR lengthOrOffset, UINT flags, int expected,
                                    const char* route) {
  std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[sizeof(PictureInfo)]);
  std::memset(record.get(), 0xA5, sizeof(PictureInfo));
  const int result = GetPictureInfo(source, lengthOrOffset, flags,
                                    reinterpret_cast<PictureInfo*>(record.get()));
  (void)data;
  (void)size;
  if (result != expected) {
    return std::string("GetPictureInfo from ") + route + " returned " + std::to_string(result) +
           ", expected " + std::to_string(expected);
  }
  if (result != 0) {
    for (std::size_t i = 0; i < sizeof(PictureInfo); ++i) {
      if (record[i] != 0xA5) {
        return std::string("GetPictureInfo from ") + route + " wrote the record on failure";
      }
    }
    return "";
  }
  PictureInfo info;
  std::memcpy(&info, record.get(), sizeof info);
  if (info.left != 0 || info.top != 0 || info.width != 24 || info.height != 24 ||
      info.x_density != 0 || info.y_density != 0 || info.colorDepth != 24 ||
      info.hInfo != nullptr) {
    return std::string("GetPictureInfo from ") + route + " filled the record wrongly";
  }
  return "";
}

}  // namespace

// Target fuzz_exports: the bytes, unchanged, are the source of GetPicture,
// GetPictureInfo and IsSupported, from memory and from a file.
std::string RunExports(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) {
    return "";
  }
  const auto copy = fixture::ExactBlock(data, size);
  const auto length = static_cast<LONG_PTR>(size);
  const bool signature = Signature(data, size);

  // GetPicture from memory.
  const PortableAllocationStats before = PortableGetAllocationStats();
  HLOCAL unset = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = unset;
  HLOCAL pixels = unset;
  const int memResult = GetPicture(reinterpret_cast<LPCSTR>(copy.data()), length, 1, &header,
                                   &pixels, nullptr, 0);
  std::string memRows;
  if (size < 3 || !signature) {
    if (memResult != 2) {
      return "GetPicture from memory returned " + std::to_string(memResult) +
             " for a source without the signature or shorter than 3 bytes";
    }
  } else if (memResult != 0 && memResult != 3) {
    return "GetPicture from memory returned " + std::to_string(memResult);
  }
  if (memResult == 0) {
    if (header == nullptr || pixels == nullptr || header == unset || pixels == unset) {
      return "GetPicture from memory returned 0 without two blocks";
    }
    const auto* h = static_cast<const std::uint8_t*>(header);
    const std::string problem = CheckRowPadding(static_cast<const std::uint8_t*>(pixels),
                                                ReadI32(h + kOffWidth), ReadI32(h + kOffHeight),
                                                3, "pixel block");
    if (!problem.empty()) {
      return problem;
    }
    memRows.assign(static_cast<const char*>(pixels), ReadU32(h + kOffSizeImage));
    LocalFree(header);
    LocalFree(pixels);
  } else if (header != unset || pixels != unset) {
    return "GetPicture from memory wrote an output pointer on result " + std::to_string(memResult);
  }
  if (PortableGetAllocationStats().liveGlobal != before.liveGlobal ||
      PortableGetAllocationStats().liveLocal != before.liveLocal) {
    return "GetPicture from memory kept a block";
  }

  MemoryFile file(data, size);
  if (!file.ok()) {
    return "";
  }
  // GetPicture from the file: the same bytes give the same answer, except
  // that a file needs no minimum length.
  if (size >= 3) {
    header = unset;
    pixels = unset;
    const int fileResult = GetPicture(file.path(), 0, 0, &header, &pixels, nullptr, 0);
    if (fileResult != memResult) {
      return "GetPicture from a file returned " + std::to_string(fileResult) +
             ", from memory " + std::to_string(memResult);
    }
    if (fileResult == 0) {
      const auto* h = static_cast<const std::uint8_t*>(header);
      const bool same = memRows.size() == ReadU32(h + kOffSizeImage) &&
                        std::memcmp(pixels, memRows.data(), memRows.size()) == 0;
      LocalFree(header);
      LocalFree(pixels);
      if (!same) {
        return "GetPicture from a file and from memory gave different pixels";
      }
    }
  }

  // GetPictureInfo from memory and from the file.
  std::string problem = CheckPictureInfo(data, size, reinterpret_cast<LPCSTR>(copy.data()), length,
                                         1, size >= 3 && signature ? 0 : 2, "memory");
  if (!problem.empty()) {
    return problem;
  }
  problem = CheckPictureInfo(data, size, file.path(), 0, 0, signature ? 0 : 2, "a file");
  if (!problem.empty()) {
    return problem;
  }

  // IsSupported from an address: 2000 bytes are read there, so the bytes
  // are padded with zeros to at least that block size (and no more).
  const std::size_t probeBytes = size > kProbe ? size : kProbe;
  std::unique_ptr<std::uint8_t[]> probe(new std::uint8_t[probeBytes]());
  if (size != 0) {
    std::memcpy(probe.get(), data, size);
  }
  const int byAddress = IsSupported(nullptr, reinterpret_cast<UINT_PTR>(probe.get()));
  if (byAddress != (signature ? 1 : 0)) {
    return "IsSupported from an address returned " + std::to_string(byAddress);
  }
  // IsSupported from a file handle (a descriptor, off Windows), which it
  // leaves after the bytes read.
  lseek(file.fd(), 0, SEEK_SET);
  const int byHandle = IsSupported("ignored", static_cast<UINT_PTR>(file.fd()));
  if (byHandle != byAddress) {
    return "IsSupported from a file handle returned " + std::to_string(byHandle);
  }
  const off_t position = lseek(file.fd(), 0, SEEK_CUR);
  if (position != static_cast<off_t>(size < kProbe ? size : kProbe)) {
    return "IsSupported left the file handle at " + std::to_string(position);
  }

  header = unset;
  pixels = unset;
  if (GetPreview(reinterpret_cast<LPCSTR>(copy.data()), length, 1, &header, &pixels, nullptr, 0) !=
          -1 ||
      header != unset || pixels != unset) {
    return "GetPreview did something";
  }
  return "";
}

// Target fuzz_plugin_info: each 8 bytes are one call of GetPluginInfo, an
// index and a buffer length (both little-endian, signed), into a heap buffer
// of exactly that length (at most 4096 bytes: no call may store more than
// the longest string and its terminator).
std::string RunPluginInfo(const std::uint8_t* data, std::size_t size) {
  static const char* const kStrings[] = {
      "00IN",
      "RAGNAROK Online Embrem loader Ver 1.00",
      "*.ebm",
      "RAGNAROK Online Embrem (*.ebm)",
  };
  std::uint8_t call[8];
  for (std::size_t at = 0; at == 0 || at < size; at += 8) {
    std::memset(call, 0, sizeof call);
    if (size > at) {
      std::memcpy(call, data + at, size - at < 8 ? size - at : 8);
    }
    const std::int32_t index = ReadI32(call);
    const std::int32_t bufLen = ReadI32(call + 4);
    const std::size_t capacity = bufLen <= 0 ? 0 : (bufLen > 4096 ? 4096 : static_cast<std::size_t>(bufLen));
    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::memset(buffer.get(), 0x5A, capacity);
    const int result = GetPluginInfo(index, buffer.get(), bufLen);

    std::size_t stored = 0;
    const char* text = nullptr;
    if (static_cast<std::uint32_t>(index) <= 3 && bufLen > 0) {
      text = kStrings[index];
      const auto whole = static_cast<std::int32_t>(std::strlen(text) + 1);
      const std::int32_t expected = whole < bufLen ? whole : bufLen;
      if (result != expected) {
        return "GetPluginInfo(" + std::to_string(index) + ", " + std::to_string(bufLen) +
               ") returned " + std::to_string(result) + ", expected " + std::to_string(expected);
      }
      stored = static_cast<std::size_t>(expected);
    } else if ((static_cast<std::uint32_t>(index) > 3 || bufLen == 0) && result != 0) {
      // A negative length stores nothing; what it returns is left open.
      return "GetPluginInfo(" + std::to_string(index) + ", " + std::to_string(bufLen) +
             ") returned " + std::to_string(result) + ", expected 0";
    }
    if (stored != 0 && std::memcmp(buffer.get(), text, stored) != 0) {
      return "GetPluginInfo stored other bytes than its string";
    }
    for (std::size_t i = stored; i < capacity; ++i) {
      if (buffer[i] != 0x5A) {
        return "GetPluginInfo(" + std::to_string(index) + ", " + std::to_string(bufLen) +
               ") wrote byte " + std::to_string(i) + " beyond what it stores";
      }
    }
  }
  return "";
}

// For the fuzz targets: a broken rule is a crash, with its description.
Runner RunnerFor(const std::string& target) {
  if (target == "fuzz_dib") return RunDib;
  if (target == "fuzz_picture") return RunPicture;
  if (target == "fuzz_exports") return RunExports;
  if (target == "fuzz_plugin_info") return RunPluginInfo;
#if defined(DADAZAVA_HARNESS_PIXBUF)
  if (target == "fuzz_pixbuf_loader") return RunPixbufLoader;
#endif
  return nullptr;
}

void AbortOn(const std::string& problem) {
  if (!problem.empty()) {
    std::fprintf(stderr, "rule broken: %s\n", problem.c_str());
    std::abort();
  }
}

}  // namespace harness
