// The properties between decodes (see properties.h).
#include "fuzz/properties.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"
#include "ebm/internal/sampling.h"
#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"
#include "tests/support/bytes.h"
#include "winapi/portable_seam.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is tested on a line of its own, because a preprocessor that lacks it could not
// parse the call even behind a defined() check.
#define DADAZAVA_HARNESS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(DADAZAVA_HARNESS_ASAN)
// GCC's sign of the same thing; the second condition keeps the macro from being defined twice
// under a compiler that gives both signs.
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

using namespace ebm;

namespace {

// What a target's padding bytes hold before a decode.
constexpr std::uint8_t kPaddingMark = 0xA5;
// What work memory holds before a decode.
constexpr std::uint8_t kWorkMark = 0x5C;

std::string Num(std::int64_t v) { return std::to_string(v); }

// The size the allocator gave a block, where the sanitizer can tell; else `expected`.
std::size_t BlockSize(const void* block, std::size_t expected) {
#if defined(DADAZAVA_HARNESS_ASAN)
  // Ownership is asked first because the runtime treats a size query for a pointer it did not
  // allocate as an error of its own.
  if (__sanitizer_get_ownership(block) != 0) {
    return __sanitizer_get_allocated_size(block);
  }
#endif
  (void)block;
  // Handing back the expected size makes the callers' comparisons pass where the real size cannot
  // be known, so the block size rules bite only under the sanitizer.
  return expected;
}

std::string Where(std::int32_t x, std::int32_t y) { return "(" + Num(x) + ", " + Num(y) + ")"; }

}  // namespace

// The static's initialiser runs on the first call alone, so the counts are reset once per process
// and a later call cannot disturb a before/after comparison.
void CountBlocks() {
  static const bool counting = [] {
    PortableResetAllocations();
    return true;
  }();
  (void)counting;
}

// Makes an emblem from inflated bytes: a zlib stream at level 1, the quickest that still
// compresses, with its start replaced by the signature. compressBound gives room for the worst
// case; if zlib still fails, for want of memory say, the result is empty.
Bytes CompressFast(const std::uint8_t* data, std::size_t size) {
  uLongf length = compressBound(static_cast<uLong>(size));
  Bytes out(length);
  if (compress2(out.data(), &length, data, static_cast<uLong>(size), 1) != Z_OK) {
    return Bytes();
  }
  out.resize(length);
  // The signature takes the place of the two-byte zlib header. The deflate data and the checksum
  // behind it stay as zlib wrote them.
  out[0] = kEmblemSignature[0];
  out[1] = kEmblemSignature[1];
  return out;
}

// Lowers the height in place and returns true if it did. With maxPixels 65536, a width of 300 and
// a height of -1000, the cut is 65536 / 300 = 218 and -218 is written, which leaves 65400 pixels.
// The caller must own the header bytes at least through the height field.
bool BoundExtent(std::uint8_t* header, std::uint64_t maxPixels) {
  const std::int64_t width = ReadI32(header + kOffWidth);
  const std::int64_t height = ReadI32(header + kOffHeight);
  // The 64-bit type matters: negating the smallest 32-bit height would overflow in 32 bits.
  const std::int64_t rows = height < 0 ? -height : height;
  // Extents out of range are left as they are, so that the decoder still meets them and refuses
  // them itself. The range checks also come before the product, which keeps it small enough for 64
  // bits.
  if (width < 1 || width >= kExtentLimit || rows < 1 || rows >= kExtentLimit ||
      static_cast<std::uint64_t>(width * rows) <= maxPixels) {
    return false;
  }
  // A width above maxPixels gives a quotient of 0. One row is kept then, since a height of 0 would
  // turn a picture into a refusal, and the picture stays larger than maxPixels.
  const auto cut = static_cast<std::int64_t>(std::max<std::uint64_t>(1, maxPixels / static_cast<std::uint64_t>(width)));
  // The sign is kept because it is the row order in a BMP: a negative height means top-down rows.
  WriteU32(header + kOffHeight, static_cast<std::uint32_t>(static_cast<std::int32_t>(height < 0 ? -cut : cut)));
  return true;
}

// Gives back the emblem to test in place of the input. Callers must use the returned bytes and
// their count from here on, as both may differ from what was passed in.
Bytes BoundEmblem(const std::uint8_t* emblem, std::size_t size, std::uint64_t maxPixels) {
  auto window = std::make_unique<EmblemWindow>();
  DibHeader dib;
  // A refused source passes through byte for byte, so the refusal it was kept for is still what
  // the face under test sees. Small pictures pass unchanged too.
  if (OpenEmblem(emblem, size, window.get(), &dib).kind != RefusalKind::kNone ||
      static_cast<std::uint64_t>(dib.width) * static_cast<std::uint64_t>(dib.height) <= maxPixels) {
    return Bytes(emblem, emblem + size);
  }
  // The information header follows the file header in the inflated window, hence the offset. The
  // edited window is then compressed afresh, which also gives it a matching checksum.
  BoundExtent(window->bytes + kFileHeaderSize, maxPixels);
  return CompressFast(window->bytes, window->count);
}

// The switch has no default label, so a compiler can warn of a verdict left out; kOther and values
// outside the enum share the last return.
const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPicture: return "a picture";
    case Verdict::kNotAnEmblem: return "not an emblem";
    case Verdict::kDamaged: return "a damaged emblem";
    case Verdict::kOutOfMemory: return "out of memory";
    case Verdict::kOther: break;
  }
  return "an answer no face may give";
}

// Folds the core's many refusal kinds into the few answers a face can be held to. What no test
// picks out counts as damaged, a newly added kind included, and kOther does not come from here.
Verdict VerdictOf(RefusalKind kind) {
  if (kind == RefusalKind::kNone) {
    return Verdict::kPicture;
  }
  if (IsNotAnEmblem(kind)) {
    return Verdict::kNotAnEmblem;
  }
  return kind == RefusalKind::kOutOfMemory ? Verdict::kOutOfMemory : Verdict::kDamaged;
}

// An unlisted code becomes kOther. As VerdictOf does not yield that for the core, ComparePictures
// reports such a code as a mismatch.
Verdict VerdictOfResult(int result) {
  switch (result) {
    case kResultSuccess: return Verdict::kPicture;
    case kResultUnknownFormat: return Verdict::kNotAnEmblem;
    case kResultBrokenData: return Verdict::kDamaged;
    case kResultOutOfMemory: return Verdict::kOutOfMemory;
    default: return Verdict::kOther;
  }
}

// Used in problem texts. ComparePictures casts a stored int back to the enum, so a value without a
// name must still give a string, which the last return does.
const char* KindName(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::kNone: return "kNone";
    case RefusalKind::kEmpty: return "kEmpty";
    case RefusalKind::kTooShort: return "kTooShort";
    case RefusalKind::kNoSignature: return "kNoSignature";
    case RefusalKind::kStreamCorrupt: return "kStreamCorrupt";
    case RefusalKind::kStreamChecksum: return "kStreamChecksum";
    case RefusalKind::kStreamCutShort: return "kStreamCutShort";
    case RefusalKind::kStreamPastWindow: return "kStreamPastWindow";
    case RefusalKind::kInflatesPastWindow: return "kInflatesPastWindow";
    case RefusalKind::kHeaderCut: return "kHeaderCut";
    case RefusalKind::kHeaderSize: return "kHeaderSize";
    case RefusalKind::kPlanes: return "kPlanes";
    case RefusalKind::kWidth: return "kWidth";
    case RefusalKind::kHeight: return "kHeight";
    case RefusalKind::kBitCount: return "kBitCount";
    case RefusalKind::kPaletteOrMasksBeyondData: return "kPaletteOrMasksBeyondData";
    case RefusalKind::kPixelsBeyondData: return "kPixelsBeyondData";
    case RefusalKind::kOutOfMemory: return "kOutOfMemory";
  }
  return "an unnamed kind";
}

// Runs NormalizeDib with a work block of exactly WorkBytes bytes and returns its answer. The block
// starts filled with kWorkMark and not with zeros, so a decode that leans on work memory it has
// not written is less likely to look right by luck.
bool DecodeExact(const DibHeader& dib, const PixelTarget& target) {
  // The marked bytes every block is copied from: the most any decode needs.
  // (RunDib holds WorkBytes to that most; beyond it the block is made anyway.)
  static const Bytes marked(kWorkBytesMax, kWorkMark);
  const std::size_t bytes = WorkBytes(dib, target);
  // Empty in the usual case: the shared marked bytes are long enough, and filling a new buffer for
  // each decode is avoided.
  const Bytes more(bytes > kWorkBytesMax ? bytes : 0, kWorkMark);
  fixture::ExactBlock work(bytes > kWorkBytesMax ? more.data() : marked.data(), bytes);
  return NormalizeDib(dib, target, work.data(), bytes);
}

// The reference layout of the other checks: top-down rows, blue first, no padding, so pixel (x, y)
// starts at byte 3 * (y * width + x). The width and height size the buffer and must be positive.
Bytes FullDecode(const DibHeader& dib) {
  const std::size_t stride = kPixelBytes * static_cast<std::size_t>(dib.width);
  Bytes pixels(stride * static_cast<std::size_t>(dib.height));
  DecodeExact(dib, PixelTarget{pixels.data(), stride, RowOrder::kTopDown, dib.width, dib.height,
                               PixelFormat::kBgr24});
  return pixels;
}

// The answer the faces are measured against. The source copy and the window both live until
// FullDecode is done. On a refusal just the verdict and the code are filled in; refusal may be
// null when the caller does not need the details.
FacePicture CoreDecode(const std::uint8_t* emblem, std::size_t size, Refusal* refusal) {
  FacePicture core;
  const fixture::ExactBlock source(emblem, size);
  auto window = std::make_unique<EmblemWindow>();
  DibHeader dib;
  const Refusal r = OpenEmblem(source.data(), size, window.get(), &dib);
  if (refusal != nullptr) {
    *refusal = r;
  }
  core.verdict = VerdictOf(r.kind);
  // The verdict merges several kinds, so the exact one is kept here for the problem text.
  core.code = static_cast<int>(r.kind);
  if (r.kind == RefusalKind::kNone) {
    core.width = dib.width;
    core.height = dib.height;
    core.pixels = FullDecode(dib);
  }
  return core;
}

// Reports the first difference, from coarse to fine: the face's own problem, the verdict, the
// extent, the byte count, then the pixels. Each step relies on the ones before it.
std::string ComparePictures(const std::string& face, const FacePicture& core, const FacePicture& got) {
  if (!got.problem.empty()) {
    return face + ": " + got.problem;
  }
  const std::string coreSays = std::string("the core's answer is ") + VerdictName(core.verdict) +
                               " (" + KindName(static_cast<RefusalKind>(core.code)) + ")";
  if (core.verdict == Verdict::kOutOfMemory) {
    // The core could not have zlib's state: what a face made of the same
    // bytes with memory to spare is not comparable, but it is an emblem.
    if (got.verdict == Verdict::kNotAnEmblem || got.verdict == Verdict::kOther) {
      return face + " gives " + VerdictName(got.verdict) + " (" + Num(got.code) + "); " + coreSays;
    }
    // A picture, a damaged emblem or out of memory from the face all pass here.
    return "";
  }
  if (got.verdict != core.verdict) {
    return face + " gives " + VerdictName(got.verdict) + " (" + Num(got.code) + "); " + coreSays;
  }
  // Equal refusals end here. The codes are not compared, because a face may number its answers
  // differently from RefusalKind, as GetPicture's results do.
  if (got.verdict != Verdict::kPicture) {
    return "";
  }
  if (got.width != core.width || got.height != core.height) {
    return face + " gives a picture of " + Num(got.width) + " x " + Num(got.height) + ", the core one of " +
           Num(core.width) + " x " + Num(core.height);
  }
  // Must come before std::mismatch, which reads as many bytes from the core's pixels as the face
  // has.
  if (got.pixels.size() != core.pixels.size()) {
    return face + " gives " + Num(static_cast<std::int64_t>(got.pixels.size())) + " bytes of pixels for " +
           Num(core.width) + " x " + Num(core.height);
  }
  if (got.pixels != core.pixels) {
    const auto at = static_cast<std::size_t>(
        std::mismatch(got.pixels.begin(), got.pixels.end(), core.pixels.begin()).first - got.pixels.begin());
    // Turns a byte offset into a pixel. In a picture 4 wide, a first difference at byte 31 is
    // pixel 31 / 3 = 10, so (10 % 4, 10 / 4) = (2, 2).
    const auto pixel = static_cast<std::int64_t>(at / 3);
    return face + ": pixel " + Where(static_cast<std::int32_t>(pixel % core.width),
                                     static_cast<std::int32_t>(pixel / core.width)) +
           " from the top left differs from the core's";
  }
  return "";
}

// The face gets a block of its own, apart from the one CoreDecode reads, so a read past the input
// shows in whichever decoder makes it.
std::string CheckFaceAgainstCore(const std::string& face, const std::uint8_t* emblem, std::size_t size,
                                 const FaceDecode& decode) {
  const FacePicture core = CoreDecode(emblem, size);
  const fixture::ExactBlock copy(emblem, size);
  return ComparePictures(face, core, decode(copy.data(), size));
}

// Calls GetPicture, checks what it promises about its handles, blocks and header, then repacks the
// bottom-up padded rows into FullDecode's layout for ComparePictures. The source, length and flags
// are passed on as given. A broken promise lands in problem, the first one found being kept.
FacePicture GetPictureFace(const char* source, std::intptr_t lengthOrOffset, unsigned flags) {
  CountBlocks();
  FacePicture face;
  // A value that is neither null nor a real block, so that a handle left alone can be told from
  // one set to null.
  HLOCAL unset = reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(0x5A5A5A5A));
  HLOCAL header = unset;
  HLOCAL pixels = unset;
  // Taken after CountBlocks, whose first call resets the counts. The rules below compare against
  // this snapshot, so no other thread may allocate local blocks meanwhile.
  const PortableAllocationStats before = PortableGetAllocationStats();
  const int result = GetPicture(source, static_cast<LONG_PTR>(lengthOrOffset), flags, &header, &pixels,
                                nullptr, 0);
  const PortableAllocationStats after = PortableGetAllocationStats();
  face.code = result;
  face.verdict = VerdictOfResult(result);
  if (result != kResultSuccess) {
    // After a failure both handles must still hold the mark. Out of memory may also leave both
    // null, but one of each is a broken rule even then.
    const bool untouched = header == unset && pixels == unset;
    const bool nulls = header == nullptr && pixels == nullptr;
    if (face.problem.empty() && !(untouched || (result == kResultOutOfMemory && nulls))) {
      face.problem = "GetPicture wrote an output handle on result " + Num(result);
    }
    if (face.problem.empty() && after.liveLocal != before.liveLocal) {
      face.problem = "GetPicture keeps a local block on result " + Num(result);
    }
    return face;
  }
  if (header == nullptr || pixels == nullptr || header == unset || pixels == unset) {
    face.problem = "GetPicture returned 0 without two blocks";
    return face;
  }
  const auto* h = static_cast<const std::uint8_t*>(header);
  const std::int32_t width = ReadI32(h + kOffWidth);
  const std::int32_t height = ReadI32(h + kOffHeight);
  // Guards the arithmetic below: with an extent out of range, stride and image are 0 and the chain
  // of checks reports the size.
  const bool sized = width >= 1 && width < kExtentLimit && height >= 1 && height < kExtentLimit;
  const std::size_t stride = sized ? RowStride(PixelFormat::kBgr24, width) : 0;
  const std::size_t image = stride * static_cast<std::size_t>(sized ? height : 0);
  bool zeros = true;
  // The fields from here to the end of the information header must all be zero.
  for (std::size_t i = kOffXPelsPerMeter; i < kInfoHeaderSize; ++i) {
    zeros = zeros && h[i] == 0;
  }
  // The order matters for the text alone: one problem is reported, and the pixels are read only if
  // the whole chain finds none.
  if (after.liveLocal != before.liveLocal + 2) {
    face.problem = "GetPicture returned 0 but did not hand over exactly two local blocks";
  } else if (BlockSize(header, kInfoHeaderSize) != kInfoHeaderSize) {
    face.problem = "the header block is not " + Num(kInfoHeaderSize) + " bytes";
  } else if (!sized) {
    face.problem = "the header block's size is " + Num(width) + " x " + Num(height);
  } else if (ReadU32(h + kOffSize) != kInfoHeaderSize || ReadU16(h + kOffPlanes) != 1 ||
             ReadU16(h + kOffBitCount) != kPixelBits || ReadU32(h + kOffCompression) != kBiRgb ||
             ReadU32(h + kOffSizeImage) != image || !zeros) {
    face.problem = "the header block is not a bottom-up 24-bit header with biSizeImage and zeros";
  } else if (BlockSize(pixels, image) != image) {
    face.problem = "the pixel block is not biSizeImage bytes";
  }
  if (face.problem.empty()) {
    face.width = width;
    face.height = height;
    // row counts pixel bytes, stride what a stored row takes. A width of 5 has a row of 15 bytes;
    // in a stride of 16, byte 15 is padding.
    const std::size_t row = kPixelBytes * static_cast<std::size_t>(width);
    face.pixels.resize(row * static_cast<std::size_t>(height));
    const auto* rows = static_cast<const std::uint8_t*>(pixels);
    for (std::int32_t y = 0; y < height && face.problem.empty(); ++y) {
      // Rows are stored bottom-up.
      const std::uint8_t* from = rows + static_cast<std::size_t>(height - 1 - y) * stride;
      std::memcpy(face.pixels.data() + static_cast<std::size_t>(y) * row, from, row);
      // Padding handed to the host must be zero, whereas CheckTargetAgainstFull wants the padding
      // of a caller's target left untouched.
      for (std::size_t i = row; i < stride; ++i) {
        if (from[i] != 0) {
          face.problem = "padding byte " + Num(static_cast<std::int64_t>(i)) + " of the row " + Num(y) +
                         " from the top is not zero";
        }
      }
    }
  }
  // The host's release of both blocks (free() off Windows, with the seam's count).
  LocalFree(header);
  LocalFree(pixels);
  // Compared with the count before the call, so both blocks must have come from the counted
  // allocator and been released through it.
  if (face.problem.empty() && PortableGetAllocationStats().liveLocal != before.liveLocal) {
    face.problem = "GetPicture's blocks did not all come back";
  }
  return face;
}

// Checks the heading, then the words in a buffer of full size, then the same words in smaller
// ones. RefusalWords has to return the full length whatever the capacity, much as snprintf does.
std::string CheckRefusalWords(const Refusal& refusal) {
  const std::string heading = RefusalHeading(refusal.kind);
  const char* expectedHeading = refusal.kind == RefusalKind::kNone        ? ""
                                : IsNotAnEmblem(refusal.kind)             ? "not an emblem"
                                : refusal.kind == RefusalKind::kOutOfMemory ? "out of memory"
                                                                            : "damaged emblem";
  if (heading != expectedHeading) {
    return std::string("the heading of ") + KindName(refusal.kind) + " is \"" + heading + "\"";
  }
  // On the heap, so that a store past kRefusalWordsMax is caught by the sanitizer.
  std::unique_ptr<char[]> whole(new char[kRefusalWordsMax]);
  const std::size_t length = RefusalWords(refusal, whole.get(), kRefusalWordsMax);
  const std::string what = std::string("the words of ") + KindName(refusal.kind);
  if (refusal.kind == RefusalKind::kNone) {
    return length == 0 && whole[0] == '\0' ? "" : what + " are not empty";
  }
  // Has to precede the next check, which indexes the buffer by length.
  if (length == 0 || length >= kRefusalWordsMax) {
    return what + " are " + Num(static_cast<std::int64_t>(length)) + " bytes long";
  }
  // An equal strlen also rules out a zero byte inside the words.
  if (whole[length] != '\0' || std::strlen(whole.get()) != length) {
    return what + " do not end at their length";
  }
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(whole[i]);
    // Printable ASCII alone is accepted, so no line break or control byte can get into a message.
    if (c < 0x20 || c > 0x7E) {
      return what + " hold the byte " + Num(c) + ": " + whole.get();
    }
  }
  // Buffers of exactly each capacity: any store past one is a sanitizer report.
  const std::size_t capacities[] = {0, 1, 2, length / 2, length, length + 1};
  // For words of 10 bytes the capacities are 0, 1, 2, 5, 10 and 11: 10 keeps nine characters and
  // the terminator, 11 is the first to hold them all.
  for (const std::size_t capacity : capacities) {
    std::unique_ptr<char[]> cut(new char[capacity]);
    // A non-zero fill, so that a missing terminator is not hidden by a zero already there.
    std::memset(cut.get(), 0x5A, capacity);
    if (RefusalWords(refusal, cut.get(), capacity) != length) {
      return what + " have another length in " + Num(static_cast<std::int64_t>(capacity)) + " bytes";
    }
    // With no room there is nothing to look at; the returned length has been checked and a store
    // would have been reported.
    if (capacity == 0) {
      continue;
    }
    const std::size_t kept = std::min(length, capacity - 1);
    if (cut[kept] != '\0' || std::memcmp(cut.get(), whole.get(), kept) != 0) {
      return what + " in " + Num(static_cast<std::int64_t>(capacity)) + " bytes are not their start, terminated";
    }
  }
  return "";
}

// Decodes dib into a target of the given shape and compares it with full, which must be FullDecode
// of the same dib. The width and height must be at least 1 and the stride no less than a row's
// pixel bytes.
std::string CheckTargetAgainstFull(const DibHeader& dib, const Bytes& full, std::int32_t width,
                                   std::int32_t height, std::size_t stride, RowOrder order,
                                   PixelFormat format, const char* what) {
  const std::size_t row = kPixelBytes * static_cast<std::size_t>(width);
  // The last row has no padding: 2 x 3 pixels at a stride of 8 take 2 * 8 + 6 = 22 bytes.
  const std::size_t bytes = static_cast<std::size_t>(height - 1) * stride + row;
  // A block that ends with the last row's pixels, so that a store past
  // them is a sanitizer report.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes]);
  std::memset(block.get(), kPaddingMark, bytes);
  if (!DecodeExact(dib, PixelTarget{block.get(), stride, order, width, height, format})) {
    return std::string(what) + ": NormalizeDib refused a usable target";
  }
  const bool swapped = format == PixelFormat::kRgb24;
  const std::size_t sourceRow = kPixelBytes * static_cast<std::size_t>(dib.width);
  for (std::int32_t y = 0; y < height; ++y) {
    // y counts from the top of the picture, inMemory from the start of the block.
    const std::int32_t inMemory = order == RowOrder::kBottomUp ? height - 1 - y : y;
    const std::uint8_t* out = block.get() + static_cast<std::size_t>(inMemory) * stride;
    // Skips the row that lies last in memory, the top one when bottom-up and the bottom one when
    // top-down. The block ends with its pixels, so looking for padding there would read past it.
    if (y != (order == RowOrder::kBottomUp ? 0 : height - 1)) {
      for (std::size_t i = row; i < stride; ++i) {
        if (out[i] != kPaddingMark) {
          return std::string(what) + ": padding byte " + Num(static_cast<std::int64_t>(i)) + " of the row " +
                 Num(y) + " from the top was written";
        }
      }
    }
    const std::uint8_t* from =
        full.data() + static_cast<std::size_t>(SampledIndex(y, height, dib.height)) * sourceRow;
    // At full width in the same channel order the whole row can be compared at once; the loop
    // below handles sampling and swapped colours.
    if (width == dib.width && !swapped) {
      if (std::memcmp(out, from, row) != 0) {
        return std::string(what) + ": the row " + Num(y) + " from the top differs from the full decode";
      }
      continue;
    }
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t* source =
          from + kPixelBytes * static_cast<std::size_t>(width == dib.width ? x : SampledIndex(x, width, dib.width));
      const std::uint8_t* pixel = out + kPixelBytes * static_cast<std::size_t>(x);
      // full has blue first, so for a red-first target byte 0 is held against byte 2 and the other
      // way round.
      const bool same = swapped ? pixel[0] == source[2] && pixel[1] == source[1] && pixel[2] == source[0]
                                : std::memcmp(pixel, source, kPixelBytes) == 0;
      if (!same) {
        return std::string(what) + ": pixel " + Where(x, y) + " is not its nearest pixel of the full decode" +
               (swapped ? " with red and blue swapped" : "");
      }
    }
  }
  return "";
}

// Holds for indexed pictures; others pass at once. pixels must be tightly packed with blue first,
// as FullDecode gives them.
std::string CheckPaletteColours(const DibHeader& dib, const Bytes& pixels, const char* what) {
  if (!dib.indexed) {
    return "";
  }
  // The list starts with black, which is accepted whether or not the palette has it.
  std::vector<std::uint32_t> colours{0};
  const std::uint32_t usable = std::min<std::uint32_t>(dib.paletteUsed, 256);
  for (std::uint32_t i = 0; i < usable; ++i) {
    // An entry is four bytes: blue, green, red and one that is no part of the colour, which the
    // mask drops. The bytes 10 20 30 FF in hex give 0x302010, the same packing as c below.
    colours.push_back(ReadU32(dib.header + kInfoHeaderSize + 4 * static_cast<std::size_t>(i)) & 0xFFFFFFu);
  }
  std::sort(colours.begin(), colours.end());
  // Starting at 0 is sound because black is in the list.
  std::uint32_t last = 0;  // a colour just found: runs of one colour are common
  for (std::size_t at = 0; at + 3 <= pixels.size(); at += 3) {
    const std::uint32_t c = static_cast<std::uint32_t>(pixels[at]) | static_cast<std::uint32_t>(pixels[at + 1]) << 8 |
                            static_cast<std::uint32_t>(pixels[at + 2]) << 16;
    if (c != last && !std::binary_search(colours.begin(), colours.end(), c)) {
      return std::string(what) + ": pixel " + Num(static_cast<std::int64_t>(at / 3)) +
             " has a colour of no usable palette entry";
    }
    last = c;
  }
  return "";
}

}  // namespace harness
