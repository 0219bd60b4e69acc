// The fuzz targets' handling of one input and the rules checked on each
// result (see harness.h; the rules between decodes are in properties.cpp).
#include "fuzz/harness.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"
#include "ebm/internal/header.h"
#include "fuzz/properties.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "tests/support/bytes.h"

namespace harness {

using namespace ebm;

namespace {

// Two checks in RunExports rest on this count: the block given by address is padded up to it, and
// the file offset expected afterwards is the smaller of it and the file's size.
constexpr std::size_t kProbe = 2000;  // IsSupported reads this many bytes

// The memory bound of each target that decodes, in pixels: a 256 x 256
// picture, or a row of 9999 pixels 6 rows high. Every layout and every
// width the core takes still fits; only the height is lowered.
constexpr std::uint64_t kDibPixels = 1 << 16;
constexpr std::uint64_t kSampledPixels = 1 << 16;  // the source's; the target's is the same
constexpr std::uint64_t kPicturePixels = 1 << 16;
constexpr std::uint64_t kExportsPixels = 1 << 16;
constexpr std::uint64_t kLoaderPixels = 1 << 16;

// Takes 64 bits signed, so byte counts and negative field values such as a height of -5 print
// alike in the descriptions.
std::string Num(std::int64_t v) { return std::to_string(v); }

// ---- fuzz_header

// The verdict on a header from its fields and the available count alone,
// in the order in which the fields are examined.
RefusalKind ExpectedKind(const std::uint8_t* h, std::size_t available, std::uint64_t* needed) {
  *needed = 0;
  // This comes before any field is read, because ReadDibFields needs the whole 40-byte header
  // behind h. `needed` stays 0 here and for every refusal of a single field; only the two extent
  // refusals and an accepted header set it.
  if (available < kInfoHeaderSize) {
    return RefusalKind::kHeaderCut;
  }
  const DibFields f = ReadDibFields(h);
  // Widened before it is negated: -2147483648 has no positive counterpart in 32 bits, but here it
  // becomes 2147483648 and is refused as a height out of range.
  const std::int64_t rows = f.biHeight < 0 ? -static_cast<std::int64_t>(f.biHeight) : f.biHeight;
  const std::uint16_t bits = f.biBitCount;
  // The order of these tests is part of the rule. A header with several bad fields must be refused
  // for the first one, so biPlanes 0 together with biWidth 0 is expected as kPlanes, not kWidth.
  if (f.biSize != kInfoHeaderSize) return RefusalKind::kHeaderSize;
  if (f.biPlanes != 1) return RefusalKind::kPlanes;
  if (f.biWidth < 1 || f.biWidth >= kExtentLimit) return RefusalKind::kWidth;
  if (rows < 1 || rows >= kExtentLimit) return RefusalKind::kHeight;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return RefusalKind::kBitCount;
  }
  // Held in 64 bits so that four times a huge palette count cannot wrap round to a small span and
  // pass the test below.
  const std::uint64_t entries = PaletteCount(f);
  // All that lies before the pixels: with 256 palette entries and no masks, 40 + 1024 = 1064
  // bytes. The masks take their room whenever biCompression is kBiBitFields, whatever the bit
  // count, although CheckRecord expects their values to be used only at 16 and 32 bits.
  const std::uint64_t span = kInfoHeaderSize + 4 * entries + (f.biCompression == kBiBitFields ? kMaskBytes : 0);
  if (span > available) {
    *needed = span;
    // The pixel data are not added in this case, so `needed` is the span alone, and
    // CheckRefusalOfFields holds the refusal to that number.
    return RefusalKind::kPaletteOrMasksBeyondData;
  }
  *needed = span + (f.biSizeImage != 0 ? f.biSizeImage : PlainRowsBytes(bits, f.biWidth, static_cast<std::uint64_t>(rows)));
  // `needed` is left set for an accepted header too, since CheckRecord compares it with the
  // record's extent. A stored biSizeImage other than 0 is taken as it stands: with no palette and
  // biSizeImage 100 the header needs 140 bytes, so 139 available are refused and 140 accepted.
  return *needed > available ? RefusalKind::kPixelsBeyondData : RefusalKind::kNone;
}

// The record of an accepted header against its fields.
std::string CheckRecord(const DibHeader& dib, const std::uint8_t* h, std::size_t available, std::uint64_t extent) {
  const DibFields f = ReadDibFields(h);
  const std::uint32_t palette = PaletteCount(f);
  // A pixel of n bits can name only 2 to the power n entries: 20 entries at 4 bits give 16 usable
  // ones, 5 entries give 5. The shift is reached only at 8 bits or fewer; at 32 it would be
  // undefined.
  const std::uint32_t usable = f.biBitCount > 8 ? 0 : std::min<std::uint32_t>(palette, 1u << f.biBitCount);
  const bool masks = (f.biBitCount == 16 || f.biBitCount == 32) && f.biCompression == kBiBitFields;
  // The record points into the caller's bytes instead of holding a copy, so those bytes must
  // outlive it and stay unchanged while it is in use.
  if (dib.header != h || dib.end != h + available) return "the record's bytes are not the input's";
  // Negating in 32 bits cannot overflow here, because only accepted headers arrive and their
  // heights lie within 9999 either way.
  if (dib.width != f.biWidth || dib.height != (f.biHeight < 0 ? -f.biHeight : f.biHeight) ||
      dib.topDown != (f.biHeight < 0)) {
    return "the record's size or row order is not the fields'";
  }
  // paletteCount keeps the full stored count, since it moves the pixel offset; paletteUsed is the
  // part that pixels can reach.
  if (dib.indexed != (f.biBitCount <= 8) || dib.paletteCount != palette || dib.paletteUsed != usable) {
    return "the record's palette is not the fields'";
  }
  // Where masks do not apply, the record must hold 0 and not whatever bytes follow the header.
  if (dib.redMask != (masks ? ReadU32(h + kOffRedMask) : 0) || dib.greenMask != (masks ? ReadU32(h + kOffGreenMask) : 0) ||
      dib.blueMask != (masks ? ReadU32(h + kOffBlueMask) : 0)) {
    return "the record's masks are not the bytes after the header";
  }
  // The offset counts from the information header, not from the start of the BMP file.
  if (dib.extent != extent || dib.pixelOffset != kInfoHeaderSize + 4 * static_cast<std::uint64_t>(palette) +
                                                     (f.biCompression == kBiBitFields ? kMaskBytes : 0)) {
    return "the record's extent or pixel offset is not the fields'";
  }
  // An empty text means that the rule holds; other texts describe the broken rule. The checks and
  // runners here share this convention, up to AbortOn.
  return "";
}

// A refusal against the fields it names.
std::string CheckRefusalOfFields(const Refusal& r, const std::uint8_t* h, std::size_t available, std::uint64_t needed) {
  const std::string kind = KindName(r.kind);
  // Dealt with before the fields are read, because fewer than 40 bytes stand behind h in this
  // case.
  if (r.kind == RefusalKind::kHeaderCut) {
    return r.value == static_cast<std::int64_t>(available) ? "" : kind + " names another length";
  }
  const DibFields f = ReadDibFields(h);
  std::int64_t value = 0;
  // The kinds that blame one field leave its stored value in `value` for the comparison at the
  // end. The two extent kinds blame a sum, so they are checked against the counts and the copied
  // fields and return on their own.
  switch (r.kind) {
    case RefusalKind::kHeaderSize: value = f.biSize; break;
    case RefusalKind::kPlanes: value = f.biPlanes; break;
    case RefusalKind::kWidth: value = f.biWidth; break;
    case RefusalKind::kHeight: value = f.biHeight; break;
    case RefusalKind::kBitCount: value = f.biBitCount; break;
    case RefusalKind::kPaletteOrMasksBeyondData:
    case RefusalKind::kPixelsBeyondData:
      if (r.needed != needed || r.available != available || r.fields.biSize != f.biSize ||
          r.fields.biWidth != f.biWidth || r.fields.biHeight != f.biHeight ||
          r.fields.biBitCount != f.biBitCount || r.fields.biCompression != f.biCompression ||
          r.fields.biSizeImage != f.biSizeImage || r.fields.biClrUsed != f.biClrUsed) {
        return kind + " names other counts or fields than the header's";
      }
      return "";
    // The stream refusals and kOutOfMemory cannot come from reading a header, so meeting one here
    // is itself a broken rule.
    default:
      return kind + " is no refusal of a header";
  }
  return r.value == value ? "" : kind + " names the value " + Num(r.value) + ", the field holds " + Num(value);
}

// Two refusals of the same header, one from ReadDibHeader, one from OpenEmblem.
bool SameRefusal(const Refusal& a, const Refusal& b) {
  // The value is left out for kHeaderCut because the two sides count from different places: for 10
  // bytes of header ReadDibHeader names 10, while OpenEmblem names 24, the 14 bytes of the file
  // header included. RunHeader checks that second number itself.
  return a.kind == b.kind && a.field == b.field && a.needed == b.needed && a.available == b.available &&
         (a.kind == RefusalKind::kHeaderCut || a.value == b.value);
}

}  // namespace

// Works in three stages: the header read directly is compared with ExpectedKind; the same bytes
// wrapped and compressed must give the same verdict through OpenEmblem and the same fields through
// PeekDibFields; then the stream is damaged in two ways, each with one permitted refusal.
std::string RunHeader(const std::uint8_t* data, std::size_t size) {
  if (size > kEmblemWindow - kFileHeaderSize) {
    return "";  // the emblem would inflate past the window
  }
  const fixture::ExactBlock source(data, size);
  DibHeader dib;
  const Refusal refusal = ReadDibHeader(source.data(), static_cast<std::uint32_t>(size), &dib);
  std::uint64_t needed = 0;
  const RefusalKind expected = ExpectedKind(source.data(), size, &needed);
  if (refusal.kind != expected) {
    return std::string("ReadDibHeader gives ") + KindName(refusal.kind) + " where the fields make " + KindName(expected);
  }
  // Both checks receive the `needed` that ExpectedKind worked out, so the core's own count is
  // never used to confirm itself.
  std::string problem = refusal.kind == RefusalKind::kNone
                            ? CheckRecord(dib, source.data(), size, needed)
                            : CheckRefusalOfFields(refusal, source.data(), size, needed);
  if (problem.empty()) {
    problem = CheckRefusalWords(refusal);
  }
  if (!problem.empty()) {
    return problem;
  }

  // The same bytes as an emblem: a file header, then compressed.
  Bytes bmp(kFileHeaderSize + size, 0);
  // The rest of the file header stays zero, its pixel offset and file size included. As OpenEmblem
  // must still agree with ReadDibHeader, its verdict may not depend on those fields.
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::copy(data, data + size, bmp.begin() + kFileHeaderSize);
  Bytes stream = CompressFast(bmp.data(), bmp.size());
  auto window = std::make_unique<EmblemWindow>();
  DibHeader opened;
  const fixture::ExactBlock emblem(stream.data(), stream.size());
  const Refusal r = OpenEmblem(emblem.data(), stream.size(), window.get(), &opened);
  // The BMP is at most as long as the window, but bytes that do not compress gain the stream's own
  // overhead and can end up longer. The later checks need a stream that fits, so this case ends
  // here.
  if (stream.size() > kEmblemWindow) {
    // Incompressible bytes: the stream does not end within the window.
    if (r.kind != RefusalKind::kStreamPastWindow) {
      return std::string("OpenEmblem gives ") + KindName(r.kind) + " for a stream longer than the window";
    }
    return CheckRefusalWords(r);
  }
  // The whole BMP must have been inflated even where its header is refused; otherwise the
  // comparison of the refusals below would be about different data.
  if (window->count != bmp.size()) {
    return "OpenEmblem inflated " + Num(window->count) + " bytes of " + Num(static_cast<std::int64_t>(bmp.size()));
  }
  if (!SameRefusal(r, refusal) || (r.kind == RefusalKind::kHeaderCut && r.value != static_cast<std::int64_t>(bmp.size()))) {
    return std::string("OpenEmblem gives ") + KindName(r.kind) + " where ReadDibHeader gives " + KindName(refusal.kind);
  }
  // The opened record must point into the window's buffer just after the file header. It is
  // therefore good only as long as the window lives and is not used for another emblem.
  if (r.kind == RefusalKind::kNone &&
      (opened.width != dib.width || opened.height != dib.height || opened.extent != dib.extent ||
       opened.layout != dib.layout || opened.header != window->bytes + kFileHeaderSize)) {
    return "OpenEmblem's record differs from ReadDibHeader's";
  }
  // The other kinds carry the same values as the direct refusal, whose words were checked above.
  // Only kHeaderCut names a new number here, so only its words are checked again.
  if (r.kind == RefusalKind::kHeaderCut && (problem = CheckRefusalWords(r)) != "") {
    return problem;
  }

  // The fields from the stream's start alone.
  DibFields peeked{};
  // Peeking needs the 40 bytes to be there but does not judge them: it must succeed for a header
  // that is refused as well.
  const bool peek = PeekDibFields(emblem.data(), stream.size(), &peeked);
  if (peek != (size >= kInfoHeaderSize)) {
    return "PeekDibFields " + std::string(peek ? "read" : "did not read") + " the fields of " +
           Num(static_cast<std::int64_t>(size)) + " bytes";
  }
  // The source is read only after a successful peek, which the test above ties to at least 40
  // bytes being present.
  const DibFields f = peek ? ReadDibFields(source.data()) : DibFields{};
  if (peek && (peeked.biSize != f.biSize || peeked.biWidth != f.biWidth || peeked.biHeight != f.biHeight ||
               peeked.biPlanes != f.biPlanes || peeked.biBitCount != f.biBitCount ||
               peeked.biCompression != f.biCompression || peeked.biSizeImage != f.biSizeImage ||
               peeked.biClrUsed != f.biClrUsed)) {
    return "PeekDibFields read other fields than the header's";
  }

  // The stream cut in half, and with a broken check.
  const std::size_t half = stream.size() / 2;
  const fixture::ExactBlock cut(stream.data(), half);
  // The window and the record are used again from here on, which overwrites the first inflation;
  // the comparisons that need it must stay above. The half must still keep at least three bytes
  // and the signature, or the refusal would be one of those examined earlier.
  const Refusal cutShort = OpenEmblem(cut.data(), half, window.get(), &opened);
  if (cutShort.kind != RefusalKind::kStreamCutShort || cutShort.value != static_cast<std::int64_t>(half)) {
    return std::string("the stream cut to ") + Num(static_cast<std::int64_t>(half)) + " bytes gives " + KindName(cutShort.kind);
  }
  // A zlib stream ends with its Adler-32 check, so flipping a bit of the last byte leaves the
  // deflate data valid and makes only the check wrong.
  stream.back() ^= 1;
  const fixture::ExactBlock broken(stream.data(), stream.size());
  const Refusal badCheck = OpenEmblem(broken.data(), stream.size(), window.get(), &opened);
  if (badCheck.kind != RefusalKind::kStreamChecksum) {
    return std::string("the stream with a broken check gives ") + KindName(badCheck.kind);
  }
  problem = CheckRefusalWords(cutShort);
  return problem.empty() ? CheckRefusalWords(badCheck) : problem;
}

namespace {

// ---- fuzz_dib and fuzz_sampled

// The pixels of a layout that is not decoded: all blank.
std::string CheckBlank(const DibHeader& dib, const Bytes& pixels) {
  if (dib.layout != Layout::kBlank) {
    return "";
  }
  // The blank colour is the first palette entry, or black where there is no usable one. Entry
  // bytes 10 20 30 00 read as 0x302010, so each pixel must be 10 20 30, blue first; the entry's
  // fourth byte is masked off. The pixels must therefore come from a kBgr24 decode.
  const std::uint32_t c = dib.indexed && dib.paletteUsed > 0 ? ReadU32(dib.header + kInfoHeaderSize) & 0xFFFFFFu : 0;
  for (std::size_t at = 0; at + kPixelBytes <= pixels.size(); at += kPixelBytes) {
    if (pixels[at] != (c & 0xFF) || pixels[at + 1] != ((c >> 8) & 0xFF) || pixels[at + 2] != (c >> 16)) {
      return "pixel " + Num(static_cast<std::int64_t>(at / kPixelBytes)) + " of a layout that is not decoded is not blank";
    }
  }
  return "";
}

const char* FormatName(PixelFormat format) {
  return format == PixelFormat::kRgb24 ? "red, green, blue" : "blue, green, red";
}

// Targets NormalizeDib must refuse, in either format, writing nothing.
std::string CheckUnusableTargets(const DibHeader& dib) {
  // The block is filled with this value so that a write by a refused call shows as a changed byte.
  constexpr std::uint8_t kMark = 0x5A;
  std::uint8_t block[16];
  std::memset(block, kMark, sizeof block);
  for (const PixelFormat format : {PixelFormat::kBgr24, PixelFormat::kRgb24}) {
    // Each target has just one thing wrong: no memory, no width, no height, or a stride shorter
    // than its row. One pixel needs 3 bytes and is given 2; two pixels need 6 and are given 5. The
    // short strides must be refused even though a single row never steps by its stride.
    const PixelTarget unusable[] = {
        {nullptr, 3, RowOrder::kTopDown, 1, 1, format},
        {block, 3, RowOrder::kTopDown, 0, 1, format},
        {block, 3, RowOrder::kTopDown, 1, 0, format},
        {block, 2, RowOrder::kBottomUp, 1, 1, format},
        {block, 5, RowOrder::kBottomUp, 2, 1, format},
    };
    for (const PixelTarget& t : unusable) {
      if (DecodeExact(dib, t)) {
        return "NormalizeDib took a target of " + Num(t.width) + " x " + Num(t.height) + " at stride " +
               Num(static_cast<std::int64_t>(t.stride)) + " in " + FormatName(format);
      }
    }
  }
  // Looked at once after all the calls, so a failure here does not tell which of the targets was
  // written to.
  for (const std::uint8_t b : block) {
    if (b != kMark) {
      return "NormalizeDib wrote into a target it refused";
    }
  }
  return "";
}

// Work memory: WorkBytes within kWorkBytesMax, and one byte less than it
// refused, with nothing written to the target or the work memory. At the
// picture's size (a palette picture needs a row of indices) and at 1 x 1
// (a sampled direct-colour picture needs a row of colours).
std::string CheckWorkMemory(const DibHeader& dib) {
  constexpr std::uint8_t kMark = 0x3C;
  const std::int32_t sizes[2][2] = {{dib.width, dib.height}, {1, 1}};
  for (const auto& size : sizes) {
    const std::size_t stride = kPixelBytes * static_cast<std::size_t>(size[0]);
    const std::size_t bytes = stride * static_cast<std::size_t>(size[1]);
    const std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[bytes]);
    const PixelTarget target{rows.get(), stride, RowOrder::kTopDown, size[0], size[1], PixelFormat::kBgr24};
    // The need is asked for each target separately, since it depends on the target's size as well
    // as on the picture.
    const std::size_t needed = WorkBytes(dib, target);
    const std::string what = "at " + Num(size[0]) + " x " + Num(size[1]) + ", WorkBytes " +
                             Num(static_cast<std::int64_t>(needed));
    if (needed > kWorkBytesMax) {
      return what + " is more than kWorkBytesMax";
    }
    // Nothing can be withheld when no work memory is needed, and `needed - 1` below would wrap
    // round to the largest size.
    if (needed == 0) {
      continue;
    }
    // Both the target and the work memory start out marked, so that the refusal can be shown to
    // come before the first write to either.
    std::memset(rows.get(), kMark, bytes);
    const Bytes marks(needed - 1, kMark);
    fixture::ExactBlock work(marks.data(), marks.size());
    if (NormalizeDib(dib, target, work.data(), work.size())) {
      return what + ": NormalizeDib took a byte less";
    }
    if (std::any_of(rows.get(), rows.get() + bytes, [](std::uint8_t b) { return b != kMark; }) ||
        std::any_of(work.data(), work.data() + work.size(), [](std::uint8_t b) { return b != kMark; })) {
      return what + ": NormalizeDib refused a byte less but wrote";
    }
  }
  return "";
}

}  // namespace

std::string RunDib(const std::uint8_t* data, std::size_t size) {
  if (size > kEmblemWindow) {
    return "";
  }
  fixture::ExactBlock source(data, size);
  // BoundExtent works on the header in place, so it needs all 40 bytes and a block that may be
  // written. A shorter input goes on unchanged and is refused just below.
  if (size >= kInfoHeaderSize) {
    BoundExtent(source.data(), kDibPixels);
  }
  DibHeader dib;
  // A refused header is no failure in this target; RunHeader is where the verdict itself is
  // checked.
  if (ReadDibHeader(source.data(), static_cast<std::uint32_t>(size), &dib).kind != RefusalKind::kNone) {
    return "";
  }
  // This decode at the picture's own size is the reference for the comparisons below, so it is
  // made once and handed on.
  const Bytes full = FullDecode(dib);
  // The DIB's own form: bottom-up rows padded to four bytes.
  std::string problem =
      CheckTargetAgainstFull(dib, full, dib.width, dib.height, RowStride(PixelFormat::kBgr24, dib.width),
                             RowOrder::kBottomUp, PixelFormat::kBgr24, "bottom-up padded rows");
  // From here each check runs only while no rule is broken, so the first description found is the
  // one reported.
  if (problem.empty()) {
    // Five bytes more than the row differ from the padded stride: at width 3 the row is 9 bytes,
    // the padded stride 12 and this one 14. A decoder that worked out the stride itself would put
    // the second row in the wrong place.
    problem = CheckTargetAgainstFull(dib, full, dib.width, dib.height,
                                     kPixelBytes * static_cast<std::size_t>(dib.width) + 5, RowOrder::kTopDown,
                                     PixelFormat::kBgr24, "top-down rows at another stride");
  }
  if (problem.empty()) {
    // A pixbuf's form: top-down rows padded to four bytes, red first.
    problem = CheckTargetAgainstFull(dib, full, dib.width, dib.height, RowStride(PixelFormat::kRgb24, dib.width),
                                     RowOrder::kTopDown, PixelFormat::kRgb24, "top-down padded rows, red first");
  }
  if (problem.empty()) {
    problem = CheckPaletteColours(dib, full, "full decode");
  }
  if (problem.empty()) {
    problem = CheckBlank(dib, full);
  }
  if (problem.empty()) {
    problem = CheckUnusableTargets(dib);
  }
  return problem.empty() ? CheckWorkMemory(dib) : problem;
}

std::string RunSampled(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size - 4 > kEmblemWindow) {
    return "";
  }
  // The target: bytes 0-1 its width (1 to 512) and 0 to 7 bytes more
  // stride, bytes 2-3 its height (1 to 512) and row order.
  const std::uint32_t a = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8;
  const std::uint32_t b = static_cast<std::uint32_t>(data[2]) | static_cast<std::uint32_t>(data[3]) << 8;
  // Bits 0 to 8 give the width and bits 9 to 11 the extra stride, so the two vary independently.
  // Bytes 03 0A make 0x0A03: width 1 + 3 = 4, a row of 12 bytes, 5 bytes more, stride 17.
  const auto width = static_cast<std::int32_t>(1 + (a & 0x1FF));
  auto height = static_cast<std::int32_t>(1 + (b & 0x1FF));
  // Keeps the target within kSampledPixels: at width 512 the height is cut to 128, while up to
  // width 128 all 512 rows fit. The width is at most 512, so the limit never falls to 0.
  height = static_cast<std::int32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(height),
                                                             kSampledPixels / static_cast<std::uint64_t>(width)));
  const std::size_t row = kPixelBytes * static_cast<std::size_t>(width);
  const std::size_t stride = row + ((a >> 9) & 7);
  // Bit 15 lies outside the nine height bits, so each height occurs in both row orders.
  const RowOrder order = (b & 0x8000) != 0 ? RowOrder::kTopDown : RowOrder::kBottomUp;
  const std::size_t dibSize = size - 4;

  // The picture at whatever size it declares, sampled: the target alone is
  // written, so this costs no more memory than the target. Red first, it is
  // the same sampling with red and blue swapped.
  fixture::ExactBlock source(data + 4, dibSize);
  DibHeader dib;
  if (ReadDibHeader(source.data(), static_cast<std::uint32_t>(dibSize), &dib).kind != RefusalKind::kNone) {
    return "";
  }
  // Both sides reach 9999, which at three bytes a pixel is almost 300 million bytes for a full
  // decode. Such a picture is first decoded into the small target only.
  const bool bounded = static_cast<std::uint64_t>(dib.width) * static_cast<std::uint64_t>(dib.height) <= kSampledPixels;
  if (!bounded) {
    // The last row in memory has no padding after it: at width 4, stride 17 and height 3 this is 2
    // * 17 + 12 = 46 bytes. A decoder that filled whole strides would write past the end.
    const std::size_t bytes = static_cast<std::size_t>(height - 1) * stride + row;
    std::unique_ptr<std::uint8_t[]> bgr(new std::uint8_t[bytes]);
    std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[bytes]);
    if (!DecodeExact(dib, PixelTarget{bgr.get(), stride, order, width, height, PixelFormat::kBgr24}) ||
        !DecodeExact(dib, PixelTarget{rgb.get(), stride, order, width, height, PixelFormat::kRgb24})) {
      return "NormalizeDib refused a usable target";
    }
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
      const std::uint8_t* p = bgr.get() + y * stride;
      const std::uint8_t* q = rgb.get() + y * stride;
      // Only the pixels of a row are compared. The padding up to the stride was never set in
      // either buffer and may differ.
      for (std::size_t at = 0; at < row; at += kPixelBytes) {
        if (q[at] != p[at + 2] || q[at + 1] != p[at + 1] || q[at + 2] != p[at]) {
          return "sampled decode of a picture beyond the bound: pixel " +
                 Num(static_cast<std::int64_t>(at / kPixelBytes)) + " of the row " +
                 Num(static_cast<std::int64_t>(y)) + " in memory is not the same in red, green, blue";
        }
      }
    }
    // The rest with the height lowered, so that the full decode fits.
    BoundExtent(source.data(), kSampledPixels);
    // The header has to be read again, because BoundExtent changed the bytes and the old record
    // still holds the former height and extent.
    if (ReadDibHeader(source.data(), static_cast<std::uint32_t>(dibSize), &dib).kind != RefusalKind::kNone) {
      return "";
    }
  }
  const Bytes full = FullDecode(dib);
  std::string problem =
      CheckTargetAgainstFull(dib, full, width, height, stride, order, PixelFormat::kBgr24, "sampled decode");
  if (problem.empty()) {
    problem = CheckTargetAgainstFull(dib, full, width, height, stride, order, PixelFormat::kRgb24,
                                     "sampled decode, red first");
  }
  // At most 4096 pixels, for example 64 x 64. This decode uses a stride equal to the row, so the
  // buffer holds pixels and no padding; CheckPaletteColours is given no stride by which it could
  // skip any.
  if (problem.empty() && static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= 4096) {
    Bytes sampled(row * static_cast<std::size_t>(height));
    DecodeExact(dib, PixelTarget{sampled.data(), row, RowOrder::kTopDown, width, height, PixelFormat::kBgr24});
    problem = CheckPaletteColours(dib, sampled, "sampled decode");
  }
  return problem;
}

// ---- fuzz_picture

std::string RunPicture(const std::uint8_t* data, std::size_t size) {
  fixture::ExactBlock bmp(data, size);
  // Both headers must be there, 14 + 40 = 54 bytes, before the height can be lowered. Shorter
  // inputs are compressed as they are, so the refusal of a cut header is compared with the core's
  // too.
  if (size >= kFileHeaderSize + kInfoHeaderSize) {
    BoundExtent(bmp.data() + kFileHeaderSize, kPicturePixels);
  }
  const Bytes emblem = CompressFast(bmp.data(), size);
  return CheckFaceAgainstCore("GetPicture from memory", emblem.data(), emblem.size(),
                              [](const std::uint8_t* bytes, std::size_t n) {
                                // The last argument 1 marks the source as memory with its length
                                // in the second; RunExports passes 0 there for a path.
                                return GetPictureFace(reinterpret_cast<const char*>(bytes),
                                                      static_cast<std::intptr_t>(n), 1);
                              });
}

namespace {

// A memory file holding the bytes, reached by name through /proc.
class MemoryFile {
 public:
  // Callers must ask ok() before using fd() or path(): if no descriptor could be had, the path is
  // still built, but from -1, and names no file.
  MemoryFile(const std::uint8_t* data, std::size_t size) {
    fd_ = memfd_create("emblem", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd_ >= 0 && done < size) {
      // A write may take fewer bytes than it was offered, so the loop goes on from what has been
      // stored so far.
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (fd_ >= 0) {
      lseek(fd_, 0, SEEK_SET);
    }
    // On Linux, opening this name gives a new file description with its own offset, so a reader by
    // path starts at 0 and leaves the offset of fd() where it was. The name works only while the
    // descriptor is open, that is, during this object's life.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  // The object owns its descriptor. A copy would close the same number a second time, by when it
  // might belong to another file.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// The length is tested first, so fewer than two bytes are never read as a signature.
bool Signature(const std::uint8_t* data, std::size_t size) {
  return size >= 2 && HasEmblemSignature(data);
}

std::string CheckPictureInfo(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags, int expected,
                             const char* route) {
  // The record is kept as plain bytes so that each one can be marked and examined, any padding
  // between the fields included.
  std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[sizeof(PictureInfo)]);
  std::memset(record.get(), 0xA5, sizeof(PictureInfo));
  const int result = GetPictureInfo(source, lengthOrOffset, flags,
                                    reinterpret_cast<PictureInfo*>(record.get()));
  if (result != expected) {
    return std::string("GetPictureInfo from ") + route + " returned " + std::to_string(result) +
           ", expected " + std::to_string(expected);
  }
  // On failure not one byte of the record may change.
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
  // The size must be 24 x 24 whatever the source declares, and the expected code depends on
  // signature and length alone, so a damaged emblem passes as well. A field left unwritten would
  // still hold the A5 marks and fail this test.
  if (info.left != 0 || info.top != 0 || info.width != 24 || info.height != 24 ||
      info.x_density != 0 || info.y_density != 0 || info.colorDepth != kPixelBits ||
      info.hInfo != nullptr) {
    return std::string("GetPictureInfo from ") + route + " filled the record wrongly";
  }
  return "";
}

}  // namespace

// ---- fuzz_exports

// The bytes, unchanged unless their picture is beyond the bound, are the
// source of GetPicture, GetPictureInfo and IsSupported, from memory and
// from a file.
std::string RunExports(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) {
    return "";
  }
  const Bytes bytes = BoundEmblem(data, size, kExportsPixels);
  // Everything below goes by the bounded bytes and their count, as bounding may have changed the
  // length of the input.
  size = bytes.size();
  const fixture::ExactBlock copy(bytes.data(), size);
  const auto length = static_cast<LONG_PTR>(size);
  const bool signature = Signature(copy.data(), size);

  // GetPicture from memory against the core, and the refusal's words.
  Refusal refusal;
  const FacePicture core = CoreDecode(copy.data(), size, &refusal);
  const FacePicture memory = GetPictureFace(reinterpret_cast<const char*>(copy.data()), length, 1);
  // Memory is compared with the core, and the file further down with memory, which ties the file's
  // pixels to the core's without a second decode.
  std::string problem = ComparePictures("GetPicture from memory", core, memory);
  if (problem.empty()) {
    problem = CheckRefusalWords(refusal);
  }
  if (!problem.empty()) {
    return problem;
  }

  MemoryFile file(copy.data(), size);
  if (!file.ok()) {
    return "";
  }
  // GetPicture from the file: the same bytes give the same answer, except
  // that a file needs no minimum length.
  if (size >= kLeastSource) {
    const FacePicture fromFile = GetPictureFace(file.path(), 0, 0);
    if (!fromFile.problem.empty()) {
      return "GetPicture from a file: " + fromFile.problem;
    }
    if (fromFile.code != memory.code) {
      return "GetPicture from a file returned " + std::to_string(fromFile.code) + ", from memory " +
             std::to_string(memory.code);
    }
    if (fromFile.width != memory.width || fromFile.height != memory.height || fromFile.pixels != memory.pixels) {
      return "GetPicture from a file and from memory gave different pixels";
    }
  }

  // GetPictureInfo from memory and from the file.
  problem = CheckPictureInfo(reinterpret_cast<LPCSTR>(copy.data()), length, 1,
                             size >= kLeastSource && signature ? 0 : 2, "memory");
  if (!problem.empty()) {
    return problem;
  }
  // From memory a source shorter than kLeastSource must give 2 even if it has the signature; from
  // a file the signature alone decides.
  problem = CheckPictureInfo(file.path(), 0, 0, signature ? 0 : 2, "a file");
  if (!problem.empty()) {
    return problem;
  }

  // IsSupported from an address: 2000 bytes are read there, so the bytes
  // are padded with zeros to at least that block size (and no more).
  const std::size_t probeBytes = size > kProbe ? size : kProbe;
  // The parentheses set the block to zero. Without that, a source of the single byte 78 might be
  // followed by a stray 9C and look like an emblem, while `signature` is false for it.
  std::unique_ptr<std::uint8_t[]> probe(new std::uint8_t[probeBytes]());
  // An empty input may come with a null pointer, which memcpy must not be given even for 0 bytes.
  if (size != 0) {
    std::memcpy(probe.get(), copy.data(), size);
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
  // A file of 500 bytes must be left at 500, one of 5000 bytes at 2000. That lseek gives a
  // position at all also shows that the call did not close the handle.
  const off_t position = lseek(file.fd(), 0, SEEK_CUR);
  if (position != static_cast<off_t>(size < kProbe ? size : kProbe)) {
    return "IsSupported left the file handle at " + std::to_string(position);
  }

  // A value other than null, so that a call which merely clears the handles is noticed too.
  HLOCAL unset = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = unset;
  HLOCAL pixels = unset;
  if (GetPreview(reinterpret_cast<LPCSTR>(copy.data()), length, 1, &header, &pixels, nullptr, 0) != -1 ||
      header != unset || pixels != unset) {
    return "GetPreview did something";
  }
  return "";
}


// ---- fuzz_plugin_info

// Target fuzz_plugin_info: each 8 bytes are one call of GetPluginInfo, an
// index and a buffer length (both little-endian, signed), into a heap buffer
// of exactly that length (at most 4096 bytes: no call may store more than
// the longest string and its terminator).
std::string RunPluginInfo(const std::uint8_t* data, std::size_t size) {
  // The position in this table is the index passed to GetPluginInfo, so the order of the strings
  // is part of the rule.
  static const char* const kStrings[] = {
      "00IN",
      "RAGNAROK Online Embrem loader Ver 1.00",
      "*.ebm",
      "RAGNAROK Online Embrem (*.ebm)",
  };
  std::uint8_t call[8];
  // The test for 0 lets an empty input make one call as well, with index 0 and length 0.
  for (std::size_t at = 0; at == 0 || at < size; at += 8) {
    std::memset(call, 0, sizeof call);
    if (size > at) {
      // A last piece of fewer than 8 bytes is filled up with zeros: of 12 input bytes, the second
      // call takes its index from the last four and has length 0.
      std::memcpy(call, data + at, size - at < 8 ? size - at : 8);
    }
    const std::int32_t index = ReadI32(call);
    const std::int32_t bufLen = ReadI32(call + 4);
    const std::size_t capacity = bufLen <= 0 ? 0 : (bufLen > 4096 ? 4096 : static_cast<std::size_t>(bufLen));
    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::memset(buffer.get(), 0x5A, capacity);
    // The call receives the length as the input gave it, not the capacity. With a length of
    // 1000000 the block is 4096 bytes, with -5 it is empty.
    const int result = GetPluginInfo(index, buffer.get(), bufLen);

    std::size_t stored = 0;
    const char* text = nullptr;
    // As an unsigned number a negative index becomes a very large one, so a single comparison
    // rules out both ends.
    if (static_cast<std::uint32_t>(index) <= 3 && bufLen > 0) {
      text = kStrings[index];
      const auto whole = static_cast<std::int32_t>(std::strlen(text) + 1);
      // The terminator counts, and a short buffer gets a cut text without one: "00IN" makes 5
      // bytes, so a length of 10 returns 5, and a length of 3 returns 3 with only "00I" stored.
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
    // The bytes between the stored text and the end of the buffer must keep their mark, so
    // clearing the remainder counts as a broken rule too.
    for (std::size_t i = stored; i < capacity; ++i) {
      if (buffer[i] != 0x5A) {
        return "GetPluginInfo(" + std::to_string(index) + ", " + std::to_string(bufLen) +
               ") wrote byte " + std::to_string(i) + " beyond what it stores";
      }
    }
  }
  return "";
}


#if defined(DADAZAVA_HARNESS_PIXBUF)
// ---- fuzz_pixbuf_loader

std::string RunDesktopLoader(const std::uint8_t* data, std::size_t size) {
  CountBlocks();
  const Bytes bytes = BoundEmblem(data, size, kLoaderPixels);
  const fixture::ExactBlock copy(bytes.data(), bytes.size());
  // The loader's own rules come first; its pixels are compared with the core's only if those hold.
  const std::string problem = RunPixbufLoader(copy.data(), bytes.size());
  if (!problem.empty()) {
    return problem;
  }
  return CheckFaceAgainstCore("the gdk-pixbuf loader", copy.data(), bytes.size(), PixbufLoaderFace);
}
#endif

// An unknown name gives null, and so does the name of a desktop target in a build without its
// macro, so the caller must test the result before calling it.
Runner RunnerFor(const std::string& target) {
  if (target == "fuzz_header") return RunHeader;
  if (target == "fuzz_dib") return RunDib;
  if (target == "fuzz_sampled") return RunSampled;
  if (target == "fuzz_picture") return RunPicture;
  if (target == "fuzz_exports") return RunExports;
  if (target == "fuzz_plugin_info") return RunPluginInfo;
#if defined(DADAZAVA_HARNESS_PIXBUF)
  if (target == "fuzz_pixbuf_loader") return RunDesktopLoader;
#endif
#if defined(DADAZAVA_HARNESS_QT)
  if (target == "fuzz_qt_plugin") return RunQtPlugin;
#endif
  return nullptr;
}

// For the fuzz targets: a broken rule is a crash, with its description.
void AbortOn(const std::string& problem) {
  if (!problem.empty()) {
    // stderr is not buffered by default, so the description is out before abort ends the process,
    // which need not flush open streams.
    std::fprintf(stderr, "rule broken: %s\n", problem.c_str());
    std::abort();
  }
}

}  // namespace harness
