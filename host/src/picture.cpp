#include "host/src/picture.h"

#include <malloc.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ebm/header.h"

namespace spihost {

namespace {

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFFu);
  PutU16(out, v >> 16);
}

void CheckScaledSize(const PictureView& view, int scale, std::uint64_t* width, std::uint64_t* height) {
  *width = static_cast<std::uint64_t>(view.width) * static_cast<std::uint64_t>(scale);
  *height = static_cast<std::uint64_t>(view.height) * static_cast<std::uint64_t>(scale);
  if (*width * *height > kMaxOutputPixels) {
    throw std::runtime_error("the picture would be too large at this scale (" + std::to_string(*width) +
                             " x " + std::to_string(*height) + " pixels)");
  }
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}

struct PngError {
  char message[256] = "";
};
void PngOnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::strncpy(error->message, message, sizeof error->message - 1);
  png_longjmp(png, 1);
}
void PngOnWarning(png_structp, png_const_charp) {}

}  // namespace

std::string ViewBlocks(const Blocks& blocks, PictureView* view) {
  if (!blocks.header || !blocks.pixels) {
    return "the plug-in reported success but handed over no picture";
  }
  // The module's blocks are heap blocks: their real sizes bound what may
  // be read, whatever the header says.
  const std::size_t headerBlock = ::malloc_usable_size(blocks.header.get());
  const std::size_t pixelBlock = ::malloc_usable_size(blocks.pixels.get());
  if (headerBlock < 40) {
    return "the plug-in handed over a header block of " + std::to_string(headerBlock) +
           " bytes, too small for a 40-byte picture header";
  }
  const DibFields h = ReadDibFields(static_cast<const std::uint8_t*>(blocks.header.get()));
  if (h.biSize < 40 || h.biSize > headerBlock) {
    return "the plug-in handed over a picture header of " + std::to_string(h.biSize) + " bytes in a block of " +
           std::to_string(headerBlock);
  }
  // An emblem is at most 9999 pixels either way.
  if (h.biWidth < 1 || h.biWidth > 9999 || h.biHeight == 0 || h.biHeight < -9999 || h.biHeight > 9999 || h.biPlanes != 1) {
    return "the plug-in handed over a picture header this host cannot read (" + std::to_string(h.biWidth) + " x " +
           std::to_string(h.biHeight) + ", " + std::to_string(h.biPlanes) + " planes)";
  }
  if (h.biBitCount != 24 || h.biCompression != 0) {
    return "the plug-in handed over a " + std::to_string(h.biBitCount) + "-bit picture with compression " +
           std::to_string(h.biCompression) + "; this host reads uncompressed 24-bit pictures only";
  }
  const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const std::size_t stride = (3 * static_cast<std::size_t>(h.biWidth) + 3) & ~static_cast<std::size_t>(3);
  const std::size_t needed = stride * static_cast<std::size_t>(rows);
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
  return 14 + 40 + ((3 * width + 3) & ~std::uint64_t{3}) * height;
}

std::uint64_t EncodedPngBound(std::uint64_t width, std::uint64_t height, bool alpha) {
  // Rows with their filter byte; stored deflate blocks add 5 bytes in every
  // 16 KiB and IDAT chunks 12 bytes in every 8 KiB at worst.
  const std::uint64_t raw = height * (width * (alpha ? 4 : 3) + 1);
  return raw + raw / 16384 * 5 + raw / 8192 * 12 + 4096;
}

std::vector<std::uint8_t> EncodePng(const PictureView& view, int scale, const Transparency& transparency,
                                    int level) {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  CheckScaledSize(view, scale, &width, &height);
  const bool alpha = transparency.kind != Transparency::Kind::kNone;
  const std::size_t channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
  std::vector<std::uint8_t> out;
  // Reserved whole: the pages that stay unwritten cost nothing, and the
  // buffer is never copied into a larger one.
  out.reserve(static_cast<std::size_t>(EncodedPngBound(width, height, alpha)));
  PngError error;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngOnError, PngOnWarning);
  if (png == nullptr) {
    throw std::runtime_error("cannot start the PNG encoder");
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error(std::string("cannot encode the PNG: ") + error.message);
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Emblems are small pictures of flat colours: unfiltered rows compress
  // smaller than adaptively filtered ones, and take a third less time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  if (level >= 0) png_set_compression_level(png, level);
  png_write_info(png, info);
  const auto factor = static_cast<std::size_t>(scale);
  for (int y = 0; y < view.height; ++y) {
    const std::uint8_t* source = view.Row(y);
    std::uint8_t* to = row.data();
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
    for (int k = 0; k < scale; ++k) {
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> EncodeBmp(const PictureView& view, int scale) {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  CheckScaledSize(view, scale, &width, &height);
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
  const std::size_t imageBytes = stride * static_cast<std::size_t>(height);
  const std::size_t fileBytes = 14 + 40 + imageBytes;
  if (fileBytes > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("the picture would be too large for a BMP file at this scale");
  }
  std::vector<std::uint8_t> out;
  out.reserve(fileBytes);
  out.push_back('B');
  out.push_back('M');
  PutU32(out, static_cast<std::uint32_t>(fileBytes));
  PutU32(out, 0);
  PutU32(out, 14 + 40);
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(width));
  PutU32(out, static_cast<std::uint32_t>(height));  // positive: bottom row first
  PutU16(out, 1);
  PutU16(out, 24);
  PutU32(out, 0);  // BI_RGB
  PutU32(out, static_cast<std::uint32_t>(imageBytes));
  PutU32(out, 2835);  // 72 dpi
  PutU32(out, 2835);
  PutU32(out, 0);
  PutU32(out, 0);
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
    for (int k = 0; k < scale; ++k) {
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

}  // namespace spihost
