// The words of every refusal, written once for every face.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "ebm/ebm.h"
#include "ebm/internal/bmp.h"

namespace ebm {

namespace {

// Gives the tail of the kHeaderSize message. Each name brings its own leading space because the
// format puts %s straight after "read": 124 ends the sentence with "where 40 are read (a V5
// header)", while an unlisted size adds nothing.
const char* HeaderName(std::int64_t size) {
  switch (size) {
    case 12: return " (an OS/2 core header)";
    case 64: return " (an OS/2 2.x header)";
    case 108: return " (a V4 header)";
    case 124: return " (a V5 header)";
    default: return "";
  }
}

// Declared apart from its definition because GCC does not take the attribute after the parameters
// of a definition. It has the compiler check the arguments from the fourth on against the format,
// the third parameter.
std::size_t Put(char* text, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The result is the length of the whole text without its terminator, even when `capacity` cut it
// short, so a result of `capacity` or more means truncation. A formatting error counts as 0.
std::size_t Put(char* text, std::size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, capacity, format, args);
  va_end(args);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// "the extent is out of range: header 40 + palette of 2 entries (biClrUsed
// 0) + pixels 288 (12 x 8 at 24 bits) need 368 bytes, but the picture
// holds 100 after its file header"
std::size_t ExtentWords(const Refusal& r, char* text, std::size_t capacity) {
  const RefusedFields& f = r.fields;
  const std::uint64_t entries = PaletteCount(f.biBitCount, f.biClrUsed);
  // Widened to 64 bits before the negation, since the lowest 32-bit height has no positive
  // counterpart in 32 bits. A top-down height of -8 gives 8 rows.
  const std::uint64_t rows = f.biHeight < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(f.biHeight))
                                            : static_cast<std::uint64_t>(f.biHeight);
  // A declared size is quoted as it stands; only a biSizeImage of 0 makes the count come from
  // width, rows and bits.
  std::uint64_t pixels = f.biSizeImage;
  char pixelsFrom[96];
  if (f.biSizeImage != 0) {
    std::snprintf(pixelsFrom, sizeof pixelsFrom, "biSizeImage");
  } else {
    pixels = PlainRowsBytes(f.biBitCount, f.biWidth, rows);
    std::snprintf(pixelsFrom, sizeof pixelsFrom, "%" PRId32 " x %" PRIu64 " at %u bits", f.biWidth, rows,
                  static_cast<unsigned>(f.biBitCount));
  }
  // Stays empty without a palette, so its %s leaves no trace in the sentence.
  char palette[96] = "";
  if (entries != 0) {
    std::snprintf(palette, sizeof palette, " + palette of %" PRIu64 " entries (biClrUsed %" PRIu32 ")", entries,
                  f.biClrUsed);
  }
  const bool masks = f.biCompression == kBiBitFields;
  // The 64-bit `entries` widens the sum, so large header fields do not wrap at 32 bits. A 40-byte
  // header, 16 entries, no masks and 32 pixel bytes need 40 + 64 + 32 = 136.
  const std::uint64_t needed = f.biSize + 4 * entries + (masks ? kMaskBytes : 0) + pixels;
  // The mask size is spelled out as 12 in this text, apart from kMaskBytes in the sum; the two
  // must agree.
  return Put(text, capacity,
             "the extent is out of range: header %" PRIu32 "%s%s + pixels %" PRIu64 " (%s) need %" PRIu64
             " bytes, but the picture holds %" PRIu64 " after its file header",
             f.biSize, palette, masks ? " + masks 12" : "", pixels, pixelsFrom, needed,
             r.available);
}

}  // namespace

Refusal OutOfMemory(std::uint64_t bytes) {
  Refusal r{};
  r.kind = RefusalKind::kOutOfMemory;
  // A count of 0 selects the wording without a number in RefusalWords.
  r.value = static_cast<std::int64_t>(bytes);
  return r;
}

bool IsNotAnEmblem(RefusalKind kind) {
  return kind == RefusalKind::kEmpty || kind == RefusalKind::kTooShort ||
         kind == RefusalKind::kNoSignature;
}

// Every kind not singled out here falls through to "damaged emblem", so a new kind gets that
// heading unless it is given a test of its own.
const char* RefusalHeading(RefusalKind kind) {
  if (kind == RefusalKind::kNone) {
    return "";
  }
  if (IsNotAnEmblem(kind)) {
    return "not an emblem";
  }
  if (kind == RefusalKind::kOutOfMemory) {
    return "out of memory";
  }
  return "damaged emblem";
}

// Returns what Put returns. The meaning of `value` depends on the kind: a length in bytes, or the
// header field that was refused.
std::size_t RefusalWords(const Refusal& r, char* text, std::size_t capacity) {
  const std::int64_t v = r.value;
  switch (r.kind) {
    case RefusalKind::kNone:
      // With no capacity there is no room even for the terminator.
      if (capacity > 0) {
        text[0] = '\0';
      }
      return 0;
    case RefusalKind::kEmpty:
      return Put(text, capacity, "it is empty");
    case RefusalKind::kTooShort:
      return Put(text, capacity, "it is only %" PRId64 " bytes long", v);
    case RefusalKind::kNoSignature:
      return Put(text, capacity, "it does not start with the bytes 78 9C");
    case RefusalKind::kStreamCorrupt:
      // A null `detail` must not reach %s, so it takes the shorter sentence.
      if (r.detail != nullptr) {
        return Put(text, capacity, "the data do not inflate: the stream is corrupt (%s)", r.detail);
      }
      return Put(text, capacity, "the data do not inflate: the stream is corrupt");
    case RefusalKind::kStreamChecksum:
      return Put(text, capacity,
                 "the data do not inflate: the stream's Adler-32 check does not match (the data are corrupt)");
    case RefusalKind::kStreamCutShort:
      return Put(text, capacity,
                 "the data do not inflate: the stream is cut short (it ends after %" PRId64
                 " bytes, in the middle of the compressed data)", v);
    case RefusalKind::kStreamPastWindow:
      return Put(text, capacity,
                 "the data do not inflate: the stream does not end within the first %u bytes, "
                 "all that the plug-in reads", static_cast<unsigned>(kEmblemWindow));
    case RefusalKind::kInflatesPastWindow:
      return Put(text, capacity, "it inflates to more than %u bytes, the most an emblem may hold",
                 static_cast<unsigned>(kEmblemWindow));
    case RefusalKind::kHeaderCut:
      return Put(text, capacity,
                 "the picture inside is cut short: it inflates to %" PRId64
                 " bytes, too few for a 14-byte file header and a 40-byte BMP header", v);
    case RefusalKind::kHeaderSize:
      return Put(text, capacity, "the BMP header is %" PRId64 " bytes where 40 are read%s", v, HeaderName(v));
    case RefusalKind::kPlanes:
      return Put(text, capacity, "biPlanes is %" PRId64 " where 1 is read", v);
    case RefusalKind::kWidth:
      // The limit itself is refused, so the largest size named is one below it.
      return Put(text, capacity, "the width %" PRId64 " is out of range (1 to %d)", v, kExtentLimit - 1);
    case RefusalKind::kHeight:
      return Put(text, capacity,
                 "the height %" PRId64 " is out of range (1 to %d rows, negative for top-down)", v,
                 kExtentLimit - 1);
    case RefusalKind::kBitCount:
      return Put(text, capacity, "the bit count %" PRId64 " is not one of 1, 2, 4, 8, 16, 24 or 32", v);
    // Both kinds share one sentence, as it lays out the whole sum from header to pixels.
    case RefusalKind::kPaletteOrMasksBeyondData:
    case RefusalKind::kPixelsBeyondData:
      return ExtentWords(r, text, capacity);
    case RefusalKind::kOutOfMemory:
      if (v > 0) {
        return Put(text, capacity, "there is not enough memory for the picture (%" PRId64 " bytes)", v);
      }
      return Put(text, capacity, "there is not enough memory for the picture");
  }
  // Reached only by a value outside the listed kinds. With no default label, compilers can warn
  // when a new kind lacks its case.
  return Put(text, capacity, "the emblem is refused");
}

}  // namespace ebm
