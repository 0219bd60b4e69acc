#include "host/src/picture.h"

#include <malloc.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "ebm/ebm.h"

namespace spihost {

namespace {

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint64_t ScaledWidth(const PictureView& view, int scale) {
  return static_cast<std::uint64_t>(view.width) * static_cast<std::uint64_t>(scale);
}
std::uint64_t ScaledHeight(const PictureView& view, int scale) {
  return static_cast<std::uint64_t>(view.height) * static_cast<std::uint64_t>(scale);
}

}  // namespace

std::string ViewBlocks(const Blocks& blocks, PictureView* view) {
  if (!blocks.header || !blocks.pixels) {
    return "the plug-in reported success but handed over no picture";
  }
  // The module's blocks are heap blocks: their real sizes bound what may
  // be read, whatever the header says.
  const std::size_t headerBlock = ::malloc_usable_size(blocks.header.get());
  const std::size_t pixelBlock = ::malloc_usable_size(blocks.pixels.get());
  if (headerBlock < ebm::kInfoHeaderSize) {
    return "the plug-in handed over a header block of " + std::to_string(headerBlock) + " bytes, too small for a " +
           std::to_string(ebm::kInfoHeaderSize) + "-byte picture header";
  }
  const ebm::DibFields h = ebm::ReadDibFields(static_cast<const std::uint8_t*>(blocks.header.get()));
  if (h.biSize < ebm::kInfoHeaderSize || h.biSize > headerBlock) {
    return "the plug-in handed over a picture header of " + std::to_string(h.biSize) + " bytes in a block of " +
           std::to_string(headerBlock);
  }
  // An emblem is at most kExtentLimit - 1 pixels either way.
  if (h.biWidth < 1 || h.biWidth >= ebm::kExtentLimit || h.biHeight == 0 || h.biHeight <= -ebm::kExtentLimit ||
      h.biHeight >= ebm::kExtentLimit || h.biPlanes != 1) {
    return "the plug-in handed over a picture header this host cannot read (" + std::to_string(h.biWidth) + " x " +
           std::to_string(h.biHeight) + ", " + std::to_string(h.biPlanes) + " planes)";
  }
  if (h.biBitCount != ebm::kPixelBits || h.biCompression != ebm::kBiRgb) {
    return "the plug-in handed over a " + std::to_string(h.biBitCount) + "-bit picture with compression " +
           std::to_string(h.biCompression) + "; this host reads uncompressed 24-bit pictures only";
  }
  const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const std::size_t stride = ebm::RowStride(ebm::PixelFormat::kBgr24, h.biWidth);
  const std::uint64_t needed = ebm::PictureBytes(ebm::PixelFormat::kBgr24, h.biWidth, rows);
  if (h.biSizeImage != 0 && h.biSizeImage < needed) {
    return "the plug-in handed over fewer pixel bytes than its header declares (" + std::to_string(h.biSizeImage) +
           " where " + std::to_string(h.biWidth) + " x " + std::to_string(rows) + " needs " + std::to_string(needed) +
           ")";
  }
  if (pixelBlock < needed) {
    return "the plug-in handed over a pixel block of " + std::to_string(pixelBlock) + " bytes where its header (" +
           std::to_string(h.biWidth) + " x " + std::to_string(rows) + ", 24-bit) needs " + std::to_string(needed);
  }
  view->width = h.biWidth;
  view->height = rows;
  view->stride = stride;
  view->bottomUp = h.biHeight > 0;
  view->pixels = static_cast<const std::uint8_t*>(blocks.pixels.get());
  return {};
}

std::uint64_t EncodedBmpBytes(std::uint64_t width, std::uint64_t height) {
  return ebm::kFileHeaderSize + ebm::kInfoHeaderSize +
         ebm::PictureBytes(ebm::PixelFormat::kBgr24, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
}

std::uint64_t EncodedPngBound(std::uint64_t width, std::uint64_t height, bool alpha) {
  // Rows with their filter byte; stored deflate blocks add 5 bytes in every
  // 16 KiB and IDAT chunks 12 bytes in every 8 KiB at worst (they are cut
  // at 64 KiB here).
  const std::uint64_t raw = height * (width * (alpha ? 4 : 3) + 1);
  return raw + raw / 16384 * 5 + raw / 8192 * 12 + 4096;
}

std::string ScaleProblem(const PictureView& view, int scale, bool bmp) {
  const std::uint64_t width = ScaledWidth(view, scale);
  const std::uint64_t height = ScaledHeight(view, scale);
  if (width * height > kMaxOutputPixels) {
    return "the picture would be too large at this scale (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels)";
  }
  if (bmp && EncodedBmpBytes(width, height) > std::numeric_limits<std::uint32_t>::max()) {
    return "the picture would be too large for a BMP file at this scale";
  }
  return {};
}

// ------------------------------------------------------------ PNG

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate's output is cut into IDAT chunks of this size.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
// Deflate's levels and memory levels for small pictures (every emblem of
// the usual sizes) and for the others. On the samples and the test corpus,
// level 2 with a hash table of 512 entries gives no file larger than level
// 1 with the least memory level did, and a seventh fewer bytes in all, in
// less time (host/bench/png_encode.cpp); libdeflate at any level, and zlib
// at level 1 with any larger table, make some of those files larger. The
// large pictures an emblem may declare (up to 9999 x 9999 pixels from a
// few hundred bytes) are runs of one colour, which compress well at the
// fastest level.
constexpr int kSmallLevel = 2;
constexpr int kSmallMemLevel = 2;
constexpr int kLargeLevel = 1;
constexpr int kLargeMemLevel = 8;

}  // namespace

// Two kept streams: deflate's reset clears its hash table, 64 KiB at the
// usual memory level, which on a typical emblem of 24 x 24 pixels costs
// more than the compression itself; small pictures take a stream with a
// table of 1 KiB, whose files come out smaller.
struct PngWriter::Stream {
  struct Kept {
    z_stream z{};
    bool ready = false;
  };
  Kept kept[2];           // small pictures, the others
  z_stream* z = nullptr;  // the one of the picture being written
  std::size_t used = 0;   // bytes of compressed_ filled
};

namespace {

// Raw rows up to this size count as small.
constexpr std::uint64_t kSmallPictureBytes = std::uint64_t{64} << 10;

}  // namespace

PngWriter::PngWriter() : stream_(new Stream) { compressed_.resize(kChunkBytes); }

PngWriter::~PngWriter() {
  for (auto& kept : stream_->kept) {
    if (kept.ready) deflateEnd(&kept.z);
  }
}

void PngWriter::Chunk(const char* type, const std::uint8_t* data, std::size_t size, Sink& sink) {
  std::uint8_t head[8];
  PutBe32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, head + 4, 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  std::uint8_t tail[4];
  PutBe32(tail, static_cast<std::uint32_t>(crc));
  sink.Put(head, sizeof head);
  if (size > 0) sink.Put(data, size);
  sink.Put(tail, sizeof tail);
}

bool PngWriter::Deflate(const std::uint8_t* data, std::size_t size, bool last, Sink& sink) {
  z_stream& z = *stream_->z;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    z.next_out = compressed_.data() + stream_->used;
    z.avail_out = static_cast<uInt>(compressed_.size() - stream_->used);
    const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) {
      errno = EIO;
      return false;
    }
    stream_->used = compressed_.size() - z.avail_out;
    if (stream_->used == compressed_.size()) {
      Chunk("IDAT", compressed_.data(), stream_->used, sink);
      stream_->used = 0;
    }
    if (last ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  if (last && stream_->used > 0) {
    Chunk("IDAT", compressed_.data(), stream_->used, sink);
    stream_->used = 0;
  }
  return true;
}

bool PngWriter::Write(const PictureView& view, int scale, const Transparency& transparency, Sink& sink) {
  const std::uint64_t width = ScaledWidth(view, scale);
  const std::uint64_t height = ScaledHeight(view, scale);
  const bool alpha = transparency.kind != Transparency::Kind::kNone;
  const std::size_t channels = alpha ? 4 : 3;
  const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * channels;

  // One stream for every picture of this thread (of its size): made once,
  // then reset, which spares deflate's setting up of its tables each time.
  const bool small = rowBytes * height <= kSmallPictureBytes;
  Stream::Kept& kept = stream_->kept[small ? 0 : 1];
  z_stream& z = kept.z;
  if (!kept.ready) {
    if (deflateInit2(&z, small ? kSmallLevel : kLargeLevel, Z_DEFLATED, 15, small ? kSmallMemLevel : kLargeMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      errno = ENOMEM;
      return false;
    }
    kept.ready = true;
  } else {
    deflateReset(&z);
  }
  stream_->z = &z;
  stream_->used = 0;

  sink.Put(kPngSignature, sizeof kPngSignature);
  std::uint8_t header[13];
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header + 4, static_cast<std::uint32_t>(height));
  header[8] = 8;                   // bits per channel
  header[9] = alpha ? 6 : 2;       // RGBA or RGB
  header[10] = 0;                  // deflate
  header[11] = 0;                  // the five filters, of which each row takes none
  header[12] = 0;                  // not interlaced
  Chunk("IHDR", header, sizeof header, sink);

  // Unfiltered rows: on small pictures of flat colours they compress
  // smaller than adaptively filtered ones, and take less time. A small
  // picture's rows are gathered and deflated at once; a larger one's go
  // to deflate a row at a time.
  const std::size_t rows = small ? static_cast<std::size_t>(height) : 1;
  row_.resize(rowBytes * rows);
  const auto factor = static_cast<std::size_t>(scale);
  for (int y = 0; y < view.height; ++y) {
    const std::uint8_t* source = view.Row(y);
    std::uint8_t* const first = row_.data() + (small ? static_cast<std::size_t>(y) * factor * rowBytes : 0);
    first[0] = 0;  // no filter
    std::uint8_t* to = first + 1;
    if (!alpha && factor == 1) {
      for (int x = 0; x < view.width; ++x, source += 3, to += 3) {
        to[0] = source[2];
        to[1] = source[1];
        to[2] = source[0];
      }
    } else {
      for (int x = 0; x < view.width; ++x) {
        const std::uint8_t* bgr = source + 3 * static_cast<std::size_t>(x);
        const std::uint32_t rgb = static_cast<std::uint32_t>(bgr[2]) << 16 |
                                  static_cast<std::uint32_t>(bgr[1]) << 8 | bgr[0];
        const std::uint8_t a = transparency.Matches(rgb) ? 0 : 255;
        for (std::size_t k = 0; k < factor; ++k) {
          *to++ = bgr[2];
          *to++ = bgr[1];
          *to++ = bgr[0];
          if (alpha) *to++ = a;
        }
      }
    }
    for (std::size_t k = 0; k < factor; ++k) {
      if (small) {
        if (k > 0) std::memcpy(first + k * rowBytes, first, rowBytes);
      } else {
        const bool last = y == view.height - 1 && k == factor - 1;
        if (!Deflate(first, rowBytes, last, sink)) return false;
      }
    }
  }
  if (small && !Deflate(row_.data(), row_.size(), true, sink)) return false;
  Chunk("IEND", nullptr, 0, sink);
  return true;
}

// ------------------------------------------------------------ BMP

namespace {

// 72 dpi.
constexpr std::uint32_t kPixelsPerMetre = 2835;

// Whether the bytes that pad each row to a multiple of 4 are zero, as a BMP
// file writes them.
bool PaddingIsZero(const PictureView& view) {
  const std::size_t used = 3 * static_cast<std::size_t>(view.width);
  for (int y = 0; y < view.height; ++y) {
    const std::uint8_t* row = view.pixels + static_cast<std::size_t>(y) * view.stride;
    for (std::size_t i = used; i < view.stride; ++i) {
      if (row[i] != 0) return false;
    }
  }
  return true;
}

}  // namespace

bool WriteBmp(const PictureView& view, int scale, Sink& sink) {
  const std::uint64_t width = ScaledWidth(view, scale);
  const std::uint64_t height = ScaledHeight(view, scale);
  const std::size_t stride = ebm::RowStride(ebm::PixelFormat::kBgr24, static_cast<std::int64_t>(width));
  const auto imageBytes = static_cast<std::size_t>(
      ebm::PictureBytes(ebm::PixelFormat::kBgr24, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)));
  // The file header, then the core's information header: bottom row first.
  std::uint8_t header[ebm::kFileHeaderSize + ebm::kInfoHeaderSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, static_cast<std::uint32_t>(sizeof header + imageBytes));
  PutLe32(header + 10, sizeof header);  // where the pixels start
  ebm::WriteInfoHeader(header + ebm::kFileHeaderSize, static_cast<std::uint32_t>(width),
                       static_cast<std::uint32_t>(height), kPixelsPerMetre);
  sink.Put(header, sizeof header);

  // The module's block holds the rows as a BMP file does: bottom row first,
  // each padded with zeros to a multiple of 4 bytes. Written as it is.
  if (scale == 1 && view.bottomUp && view.stride == stride && PaddingIsZero(view)) {
    sink.PutInPlace(view.pixels, imageBytes);
    return true;
  }
  std::vector<std::uint8_t> row(stride, 0);
  const auto factor = static_cast<std::size_t>(scale);
  for (int y = view.height - 1; y >= 0; --y) {
    const std::uint8_t* source = view.Row(y);
    std::uint8_t* to = row.data();
    for (int x = 0; x < view.width; ++x) {
      const std::uint8_t* bgr = source + 3 * static_cast<std::size_t>(x);
      for (std::size_t k = 0; k < factor; ++k) {
        *to++ = bgr[0];
        *to++ = bgr[1];
        *to++ = bgr[2];
      }
    }
    for (int k = 0; k < scale; ++k) sink.Put(row.data(), row.size());
  }
  return true;
}

}  // namespace spihost
