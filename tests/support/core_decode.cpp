// The core's decode into rows the test owns.
#include "tests/support/core_decode.h"

#include <stdexcept>

#include "ebm/internal/header.h"

namespace fixture {

using namespace ebm;

namespace {

// The first field, other than the two pointers, in which two records differ.
std::string RecordDifference(const DibHeader& a, const DibHeader& b) {
  const DibFields& f = a.fields;
  const DibFields& g = b.fields;
  if (f.biSize != g.biSize || f.biWidth != g.biWidth || f.biHeight != g.biHeight ||
      f.biPlanes != g.biPlanes || f.biBitCount != g.biBitCount || f.biCompression != g.biCompression ||
      f.biSizeImage != g.biSizeImage || f.biClrUsed != g.biClrUsed) {
    return "fields";
  }
  if (a.width != b.width || a.height != b.height || a.topDown != b.topDown) return "size or order";
  if (a.indexed != b.indexed || a.paletteCount != b.paletteCount || a.paletteUsed != b.paletteUsed) {
    return "palette";
  }
  if (a.redMask != b.redMask || a.greenMask != b.greenMask || a.blueMask != b.blueMask) return "masks";
  if (a.pixelOffset != b.pixelOffset || a.extent != b.extent) return "layout";
  if (a.layout != b.layout) return "layout";
  // The two records point into different buffers, so their addresses can't be compared. The
  // distance from header to end can, and it must be the same in both.
  if (a.end - a.header != b.end - b.header) return "available bytes";
  return "";
}

}  // namespace

// The target borrows the storage of bytes, so it goes stale if the vector is resized or
// reassigned.
PixelTarget Rows24::Target() { return PixelTarget{bytes.data(), stride, order, width, height, format}; }

std::size_t Rows24::OffsetFromTop(int x, int y) const {
  // Memory row of a picture row counted from the top. With height 4 and bottom-up order, y 0 is
  // memory row 3; at stride 12, pixel x 2 of it starts at byte 3 * 12 + 6 = 42.
  const int inMemory = order == RowOrder::kBottomUp ? height - 1 - y : y;
  return static_cast<std::size_t>(inMemory) * stride + 3 * static_cast<std::size_t>(x);
}

// Gives the pixel as 0xRRGGBB whatever the byte order of the rows, so expected colours can be
// written once for both formats. Red 0x11, green 0x22 and blue 0x33 give 0x112233.
std::uint32_t Rows24::FromTop(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("pixel outside the rows");
  }
  const std::size_t at = OffsetFromTop(x, y);
  const std::size_t blue = format == PixelFormat::kRgb24 ? at + 2 : at;
  const std::size_t red = format == PixelFormat::kRgb24 ? at : at + 2;
  return static_cast<std::uint32_t>(bytes[blue]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[red]) << 16;
}

Rows24 MakeRows(std::int32_t width, std::int32_t height, RowOrder order, std::size_t stride,
                std::uint8_t fill, PixelFormat format) {
  Rows24 rows;
  rows.width = width;
  rows.height = height;
  // A stride of 0 asks for the format's own row stride; another value is taken as it is, which
  // lets a caller leave extra bytes after each row.
  rows.stride = stride != 0 ? stride : RowStride(format, width);
  rows.order = order;
  rows.format = format;
  // A negative height would turn into a huge count when cast, so it yields no rows instead.
  rows.bytes.assign(rows.stride * static_cast<std::size_t>(height > 0 ? height : 0), fill);
  return rows;
}

bool DecodeInto(const DibHeader& dib, Rows24& rows) {
  const PixelTarget target = rows.Target();
  const std::size_t bytes = WorkBytes(dib, target);
  // The work block has exactly the size WorkBytes asks for, so AddressSanitizer reports a decode
  // that needs more. When that size is 0, the decode gets a null pointer rather than an empty
  // block.
  const Bytes none(bytes, 0);
  ExactBlock work(none);
  return NormalizeDib(dib, target, bytes == 0 ? nullptr : work.data(), bytes);
}

CoreDecode DecodeDib(const Bytes& dib, std::size_t available) {
  CoreDecode out;
  const ExactBlock exact(dib, available);
  out.refusal = ReadDibHeader(exact.data(), static_cast<std::uint32_t>(available), &out.dib);
  if (out.refusal.kind == RefusalKind::kNone) {
    out.rows = MakeRows(out.dib.width, out.dib.height, RowOrder::kBottomUp);
    out.decoded = DecodeInto(out.dib, out.rows);
  }
  // The header and end pointers lead into the exact copy, which dies on return; they are cleared
  // so that the result can't carry dangling pointers.
  out.dib.header = nullptr;
  out.dib.end = nullptr;
  return out;
}

// Opens the emblem, then copies the DIB out of the inflate window into a block of its exact length
// and reads the header again from there. The window ends with the constructor, so dib_ must be the
// second reading, which points into copy_. A refusal returns early and leaves copy_ unset.
OpenedEmblem::OpenedEmblem(const Bytes& emblem) {
  const ExactBlock source(emblem);
  auto window = std::make_unique<EmblemWindow>();
  DibHeader opened{};
  refusal_ = OpenEmblem(source.data(), source.size(), window.get(), &opened);
  if (refusal_.kind != RefusalKind::kNone) {
    return;
  }
  // The count is tested first: it keeps the subtraction below from wrapping around.
  if (window->count < kFileHeaderSize || opened.header != window->bytes + kFileHeaderSize ||
      opened.end != window->bytes + window->count) {
    disagreement_ = "the record does not point into the window";
    return;
  }
  const std::uint32_t length = window->count - kFileHeaderSize;
  copy_ = std::make_unique<ExactBlock>(window->bytes + kFileHeaderSize, length);
  const Refusal again = ReadDibHeader(copy_->data(), length, &dib_);
  if (again.kind != RefusalKind::kNone) {
    disagreement_ = "the DIB read again is refused";
    return;
  }
  disagreement_ = RecordDifference(opened, dib_);
}

bool OpenedEmblem::DecodeInto(Rows24& rows) const {
  if (!ok()) {
    throw std::logic_error("decoding an emblem that did not open");
  }
  return fixture::DecodeInto(dib_, rows);
}

Rows24 OpenedEmblem::Full() const {
  Rows24 rows = MakeRows(dib_.width, dib_.height, RowOrder::kBottomUp);
  if (!DecodeInto(rows)) {
    throw std::logic_error("NormalizeDib refused a picture-sized target");
  }
  return rows;
}

CoreDecode DecodeEmblem(const Bytes& emblem) {
  CoreDecode out;
  const OpenedEmblem opened(emblem);
  out.refusal = opened.refusal();
  // Checked before ok(), so a mismatch between the two readings throws instead of passing for a
  // refusal. A refused emblem has no disagreement and returns with its refusal and no decode.
  if (!opened.disagreement().empty()) {
    throw std::logic_error("OpenEmblem and ReadDibHeader disagree: " + opened.disagreement());
  }
  if (opened.ok()) {
    out.dib = opened.dib();
    out.rows = MakeRows(out.dib.width, out.dib.height, RowOrder::kBottomUp);
    out.decoded = opened.DecodeInto(out.rows);
  }
  out.dib.header = nullptr;
  out.dib.end = nullptr;
  return out;
}

// Builds expected blue-green-red rows from palette indices, with rows[0] first in memory; for
// bottom-up rows that is the lowest one. Padding stays zero, and an index outside the palette,
// negative included, becomes black.
Bytes PaletteRows(const std::vector<std::vector<int>>& rows, const std::vector<std::uint32_t>& palette) {
  if (rows.empty()) {
    return {};
  }
  const auto width = static_cast<std::int32_t>(rows[0].size());
  const std::size_t stride = RowStride(PixelFormat::kBgr24, width);
  Bytes out(stride * rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != rows[0].size()) {
      throw std::invalid_argument("rows of different widths");
    }
    for (std::size_t x = 0; x < rows[r].size(); ++x) {
      const int index = rows[r][x];
      const std::uint32_t c =
          index >= 0 && static_cast<std::size_t>(index) < palette.size() ? palette[static_cast<std::size_t>(index)] : 0;
      std::uint8_t* p = out.data() + r * stride + 3 * x;
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c >> 16);
    }
  }
  return out;
}

std::string WordsOf(const Refusal& refusal) {
  char text[kRefusalWordsMax];
  const std::size_t n = RefusalWords(refusal, text, sizeof text);
  // A length that reaches the buffer size is rejected before the string is built, so the copy
  // stays inside the array.
  if (n >= sizeof text) {
    throw std::length_error("RefusalWords wrote more than kRefusalWordsMax");
  }
  return std::string(text, n);
}

}  // namespace fixture
