// Why an emblem makes no picture: a named refusal, with the field at fault
// and its value, and the words every face shows for it.
#ifndef DADAZAVA_EBM_REFUSAL_H
#define DADAZAVA_EBM_REFUSAL_H

#include <cstddef>
#include <cstdint>

// In the order in which a source is examined.
enum class RefusalKind : std::uint8_t {
  kNone,                       // a picture can be made
  // Not an emblem.
  kEmpty,                      // the source holds no byte
  kTooShort,                   // fewer than 3 bytes (value: how many)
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
  kOutOfMemory,                // the picture's memory could not be had (value: bytes)
};

// The BMP information header's fields, for naming the one at fault.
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

// True for the refusals of a source that is not an emblem at all (the
// viewer's "unknown format").
bool IsNotAnEmblem(RefusalKind kind);

#endif
