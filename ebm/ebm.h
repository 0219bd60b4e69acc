// The emblem core: everything a face needs to turn a guild emblem (*.ebm)
// into pixels, in one header and one namespace, ebm::.
//
// An emblem is a zlib stream that starts with the bytes 78 9C, lies within
// the first 10000 bytes of its source and inflates to at most 10000 bytes
// of a small BMP file. A face decodes one in four steps:
//
//   ebm::EmblemWindow window;  // the inflated file; the header points into it
//   ebm::DibHeader dib;
//   const ebm::Refusal r = ebm::OpenEmblem(bytes, length, &window, &dib);
//   if (r.kind != ebm::RefusalKind::kNone) {          // 1. open, or why not
//     char words[ebm::kRefusalWordsMax];              // 2. the words for a user
//     ebm::RefusalWords(r, words, sizeof words);
//     show(ebm::RefusalHeading(r.kind), words);       // "damaged emblem", "the width 0 is ..."
//     return;
//   }
//   const ebm::PixelTarget target{rows, stride, ebm::RowOrder::kTopDown,
//                                 dib.width, dib.height, ebm::PixelFormat::kRgb24};
//   std::vector<std::uint8_t> work(ebm::WorkBytes(dib, target));  // 3. sizes
//   ebm::NormalizeDib(dib, target, work.data(), work.size());     // 4. decode
//
// RowStride and PictureBytes give the memory of a picture in rows padded to
// four bytes; the target may have any stride of at least 3 x width. A decode
// writes only the caller's rows and work memory, and takes under 3 KiB of
// stack. Opening inflates with zlib's state (about 7 KiB) in an 8 KiB arena
// of its own frame, so OpenEmblem takes about 9 KiB of stack and allocates
// nothing; only where zlib asks for more (another build of zlib, or
// explaining a refusal: DiagnoseInflate, PeekDibFields) does zlib malloc.
// Every call stands alone, so any number of threads may decode at once.
//
// The names of the BMP format are spelt so that no system header (such as
// <windows.h>, which defines BI_RGB and its kin as macros) can clash with them.
#ifndef DADAZAVA_EBM_EBM_H
#define DADAZAVA_EBM_EBM_H

#include <cstddef>
#include <cstdint>

namespace ebm {

// ---------------------------------------------------------------- limits

// Bytes of a source that are read, and the most bytes an emblem may
// inflate to.
constexpr std::uint32_t kEmblemWindow = 10000;
// The only zlib header accepted: deflate with a 32 KiB window, default level.
constexpr std::uint8_t kEmblemSignature[2] = {0x78, 0x9C};
// The least a memory source must hold to be looked at.
constexpr std::uint32_t kLeastSource = 3;
// Widths and heights of a picture lie from 1 to kExtentLimit - 1 (9999).
constexpr std::int32_t kExtentLimit = 10000;

// True when the two bytes at `bytes` are 78 9C.
bool HasEmblemSignature(const std::uint8_t* bytes);

// ---------------------------------------------------------------- the BMP inside

// BITMAPFILEHEADER, skipped unread, and BITMAPINFOHEADER, the only header read.
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

// biCompression values.
enum Compression : std::uint32_t {
  kBiRgb = 0,
  kBiRle8 = 1,
  kBiRle4 = 2,  // at 1 bit: the one-bit run-length stream
  kBiBitFields = 3,
  kBiR565 = 0x35363552,  // "R565" as stored
};

// The information header's fields as stored.
struct DibFields {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // negative: rows stored top row first
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::uint32_t biClrUsed;
};

// The fields of the 40 bytes at `header` (little-endian, any alignment).
DibFields ReadDibFields(const std::uint8_t* header);

// The layout of an accepted picture's pixels: a bit count with a
// compression. kBlank is a bit count that is accepted with a compression
// that is not decoded: its rows stay blank.
enum class Layout : std::uint8_t {
  kBlank,
  kRows1,        // plain rows, eight pixels a byte
  kRle1,         // the one-bit run-length stream (compression 2)
  kRows2,        // plain rows, four pixels a byte
  kRows4,        // plain rows, two pixels a byte
  kRle4,         // BI_RLE4
  kRows8,        // plain rows, one pixel a byte
  kRle8,         // BI_RLE8
  kRows16,       // 5-5-5
  kRows565,      // "R565"
  kBitFields16,  // BI_BITFIELDS at 16 bits
  kRows24,       // blue, green, red
  kRows32,       // blue, green, red, ignored
  kBitFields32,  // BI_BITFIELDS at 32 bits
};

// An accepted header and all that follows from it. Plain data: a face reads
// width and height (and fields, to describe the picture); the rest is
// for the decode.
struct DibHeader {
  DibFields fields;
  std::int32_t width;          // 1 to 9999
  std::int32_t height;         // 1 to 9999: |biHeight|
  bool topDown;                // the source stores its top row first
  bool indexed;                // 8 bits or fewer: palette indices
  Layout layout;
  std::uint32_t paletteCount;  // entries stored before the pixels
  std::uint32_t paletteUsed;   // entries a pixel may name: min(paletteCount, 2^bits)
  std::uint32_t redMask;       // BI_BITFIELDS at 16 and 32 bits, else 0
  std::uint32_t greenMask;
  std::uint32_t blueMask;
  std::uint32_t pixelOffset;   // from the header to the pixels
  std::uint64_t extent;        // header, palette, masks and declared pixel bytes
  // For the decode: the information header in the caller's bytes (the
  // window), and one past the last byte that may be read.
  const std::uint8_t* header;
  const std::uint8_t* end;
};

// The layout's name for a bit count and compression: "plain", "RLE8",
// "RLE4", "1-bit RLE", "bit fields" or "R565"; null for any other value.
const char* CompressionName(std::uint16_t bitCount, std::uint32_t compression);

// ---------------------------------------------------------------- refusals

// In the order in which a source is examined.
enum class RefusalKind : std::uint8_t {
  kNone,                       // a picture can be made
  // Not an emblem.
  kEmpty,                      // the source holds no byte
  kTooShort,                   // fewer than 3 bytes, starting 78 9C (value: how many)
  kNoSignature,                // it does not start with 78 9C
  // A damaged stream.
  kStreamCorrupt,              // the deflate data are invalid
  kStreamChecksum,             // the Adler-32 check does not match
  kStreamCutShort,             // the source ends inside the stream (value: source bytes)
  kStreamPastWindow,           // the stream does not end within the first 10000 bytes
  kInflatesPastWindow,         // it inflates to more than 10000 bytes
  // A damaged BMP.
  kHeaderCut,                  // too few bytes for the file and BMP headers (value: inflated bytes)
  kHeaderSize,                 // biSize is not 40
  kPlanes,                     // biPlanes is not 1
  kWidth,                      // biWidth is not 1 to 9999
  kHeight,                     // |biHeight| is not 1 to 9999
  kBitCount,                   // biBitCount is not 1, 2, 4, 8, 16, 24 or 32
  kPaletteOrMasksBeyondData,   // the palette or the masks run past the data
  kPixelsBeyondData,           // the declared pixel data run past the data
  // Not the emblem's fault.
  kOutOfMemory,                // memory could not be had (value: bytes, or 0)
};

// The information header's fields, for naming the one at fault.
enum class DibField : std::uint8_t {
  kNone,
  kBiSize,
  kBiWidth,
  kBiHeight,
  kBiPlanes,
  kBiBitCount,
  kBiCompression,
  kBiSizeImage,
  kBiClrUsed,
};

// The fields of the information header as stored, where they were read.
struct RefusedFields {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::uint32_t biClrUsed;
};

struct Refusal {
  RefusalKind kind;
  DibField field;          // the field at fault, where there is one
  std::int64_t value;      // its value, or the byte count the kind names
  std::uint64_t needed;    // extent refusals: bytes the header declares
  std::uint64_t available; // extent refusals: bytes after the file header
  const char* detail;      // kStreamCorrupt: zlib's reason, a constant text, or null
  RefusedFields fields;    // extent refusals: the fields the extent comes from
};

// A face's own refusal for memory it could not have: `bytes` of it, or 0
// when the amount is not known.
Refusal OutOfMemory(std::uint64_t bytes);

// True for the refusals of a source that is not an emblem at all.
bool IsNotAnEmblem(RefusalKind kind);

// What the refusal makes of the source, in a few words: "not an emblem",
// "damaged emblem" or "out of memory"; "" for kNone.
const char* RefusalHeading(RefusalKind kind);

// The refusal in words, naming the field and its value ("the width 0 is out
// of range (1 to 9999)"), written with its terminator into `text` (cut to
// `capacity` bytes). Returns the length of the whole text without the
// terminator, as snprintf does; 0 for kNone.
std::size_t RefusalWords(const Refusal& refusal, char* text, std::size_t capacity);

// The longest text RefusalWords writes, terminator included.
constexpr std::size_t kRefusalWordsMax = 400;

// ---------------------------------------------------------------- opening

// The inflated BMP file of one emblem.
struct EmblemWindow {
  std::uint8_t bytes[kEmblemWindow];
  std::uint32_t count;  // inflated bytes; those after it are never read
};

// A whole emblem as a memory source of `length` bytes: the signature,
// inflation into `window`, and the BMP header read and validated into
// `dib`. kNone when the picture can be decoded; else the refusal, and `dib`
// is not to be decoded. Only the first 10000 bytes are read; `length` may
// be larger, which tells a stream cut short from one that runs past them.
Refusal OpenEmblem(const std::uint8_t* source, std::uint64_t length, EmblemWindow* window,
                   DibHeader* dib);

// The BMP header's fields from the first bytes of the stream alone,
// inflating no more than the file and information headers (54 bytes).
// False when the source is no emblem or the stream ends or breaks before
// them. Nothing is validated: this is for estimates made before a decode.
bool PeekDibFields(const std::uint8_t* source, std::uint64_t length, DibFields* fields);

// ---------------------------------------------------------------- sizes

// How a pixel is stored in the target: three bytes, in one of two orders.
enum class PixelFormat : std::uint8_t {
  kBgr24,  // blue, green, red: a 24-bit DIB, QImage::Format_BGR888, WIC's 24bppBGR
  kRgb24,  // red, green, blue: a GdkPixbuf without alpha, PNG's RGB
};

// Bytes of one pixel.
constexpr std::uint32_t kPixelBytes = 3;
// The bit count of the pictures a decode gives, as a DIB names it.
constexpr std::uint16_t kPixelBits = 24;

// A row of `width` pixels padded to a multiple of 4 bytes, as a DIB stores
// it; 0 for a width below 1. In 64 bits, so that a face may ask what any
// size it is given would take (exact for sides up to 2^31).
std::uint64_t RowStride(PixelFormat format, std::int64_t width);
// Rows of RowStride bytes; 0 for a size below 1.
std::uint64_t PictureBytes(PixelFormat format, std::int64_t width, std::int64_t height);

// The 40-byte BITMAPINFOHEADER of such a picture, width x height, rows
// bottom-up (a positive height), biSizeImage PictureBytes, every other
// field 0 but the resolution given.
void WriteInfoHeader(std::uint8_t* out, std::uint32_t width, std::uint32_t height,
                     std::uint32_t pixelsPerMetre);

// ---------------------------------------------------------------- decoding

enum class RowOrder : std::uint8_t {
  kBottomUp,  // the first row in memory is the bottom of the picture (a DIB)
  kTopDown,   // the first row in memory is the top
};

// Memory the caller owns, which a decode fills.
struct PixelTarget {
  std::uint8_t* rows;  // the first row in memory
  std::size_t stride;  // bytes from one row to the next: at least 3 x width
  RowOrder order;
  std::int32_t width;  // the picture's width, or another for a sampled decode
  std::int32_t height;
  PixelFormat format;
};

// Bytes of work memory that decoding `dib` into `target` needs: a row of
// indices (a palette picture) or of colours (a sampled direct-colour one),
// so at most kWorkBytesMax; 0 when none is needed.
std::size_t WorkBytes(const DibHeader& dib, const PixelTarget& target);
constexpr std::size_t kWorkBytesMax = kPixelBytes * (kExtentLimit - 1);

// Decodes an accepted header into `target`, using `workBytes` of memory at
// `work` (at least WorkBytes). The core writes exactly 3 x width bytes of
// each of the target's rows and nothing else, so the bytes that pad a row
// keep whatever the caller put there. What the source does not reach is
// blank: the colour of palette entry 0 in a palette picture, else black.
//
// When the target's size differs from the picture's, the picture is
// sampled, nearest neighbour: target pixel (x, y) is source pixel
// ((2x + 1) W / 2w, (2y + 1) H / 2h), rounded down (counted from the top
// left), and source rows that no target row samples are walked without
// being written.
//
// False, with nothing written, when the target is unusable (no rows, a size
// below 1, a stride below 3 x width) or the work memory too small.
bool NormalizeDib(const DibHeader& dib, const PixelTarget& target, std::uint8_t* work,
                  std::size_t workBytes);

}  // namespace ebm

#endif
