// What must hold between the ways of decoding one emblem, checked by the
// fuzz targets on every input (fuzz/harness.cpp) and by the crasher replay:
//
// - every face (GetPicture's blocks, the gdk-pixbuf loader, any viewer
//   plug-in built on the core) gives the picture the core gives on its own,
//   pixel for pixel, or refuses the emblem as the core does: "not an
//   emblem" where the core's refusal is one of those kinds, "damaged"
//   for every other kind;
// - a decode into a target of another row order, stride or size is the
//   nearest sampling of the full decode, and writes no byte that pads a
//   target row; a decode in red, green, blue is the same decode with the
//   first and third byte of every pixel swapped;
// - the words of a refusal fit any buffer they are given.
//
// A face is checked by handing CheckFaceAgainstCore a function that decodes
// an emblem from memory the way that face does and returns its verdict and
// pixels as a FacePicture. A new face (the Qt image plug-in, say) needs no
// more than that function; see PixbufLoaderFace for one.
#ifndef DADAZAVA_FUZZ_PROPERTIES_H
#define DADAZAVA_FUZZ_PROPERTIES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ebm/ebm.h"

namespace harness {

using Bytes = std::vector<std::uint8_t>;

// ---- Inputs made quickly, and kept small

// A zlib stream of the bytes at level 1, the fastest level that compresses,
// with the emblem's signature 78 9C: the header's level bits tell the
// inflater nothing, and 78 9C passes the header check as 78 01 does.
Bytes CompressFast(const std::uint8_t* data, std::size_t size);

// Keeps a picture within `maxPixels`: when the 40 bytes of information
// header at `header` hold a width and height in range whose product is
// larger, the height is lowered to maxPixels / width, its sign kept. True
// when it rewrote the height.
bool BoundExtent(std::uint8_t* header, std::uint64_t maxPixels);

// The emblem's bytes, or, when it opens to a picture of more than
// `maxPixels`, its BMP with the height lowered (BoundExtent), compressed
// again (CompressFast).
Bytes BoundEmblem(const std::uint8_t* emblem, std::size_t size, std::uint64_t maxPixels);

// ---- Faces

enum class Verdict : std::uint8_t {
  kPicture,
  kNotAnEmblem,  // the viewer's unknown format
  kDamaged,      // broken data
  kOutOfMemory,
  kOther,        // anything else a face may answer, always wrong
};

const char* VerdictName(Verdict verdict);
// The verdict a refusal of the core means; GetPicture's result code's.
Verdict VerdictOf(ebm::RefusalKind kind);
Verdict VerdictOfResult(int result);
// The kind's name in the code, for reports ("kWidth").
const char* KindName(ebm::RefusalKind kind);

// One face's decode of one emblem.
struct FacePicture {
  Verdict verdict = Verdict::kOther;
  int code = 0;            // the face's own answer (a result code, an error code), for reports
  std::int32_t width = 0;  // kPicture only
  std::int32_t height = 0;
  Bytes pixels;            // kPicture: blue, green, red, top row first, rows not padded
  std::string problem;     // a rule of the face itself that it broke on the way
};

// Decodes an emblem of `size` bytes from memory as one face does.
using FaceDecode = std::function<FacePicture(const std::uint8_t* emblem, std::size_t size)>;

// The core on its own: OpenEmblem, then NormalizeDib into the caller's
// rows. The refusal in *refusal when asked for.
FacePicture CoreDecode(const std::uint8_t* emblem, std::size_t size, ebm::Refusal* refusal = nullptr);

// "" when `got` (face `face`) agrees with the core's `core`, else what differs.
std::string ComparePictures(const std::string& face, const FacePicture& core, const FacePicture& got);

// The property for one face: CoreDecode and `decode` on the same bytes,
// compared. The picture must lie within a memory bound the caller keeps
// (BoundEmblem), as both decodes hold it whole.
std::string CheckFaceAgainstCore(const std::string& face, const std::uint8_t* emblem, std::size_t size,
                                 const FaceDecode& decode);

// GetPicture from memory (flags 1, `source` the bytes, `lengthOrOffset`
// their count) or from a file (flags 0, `source` its path): its verdict
// and pixels, with its rules on the blocks checked on the way (the two
// blocks and their sizes, the header's fields, zero row padding, the
// handles left alone on a refusal, no block kept).
FacePicture GetPictureFace(const char* source, std::intptr_t lengthOrOffset, unsigned flags);

// The gdk-pixbuf loader's decode, the whole source given at once to its
// incremental entry (fuzz/face_pixbuf.cpp; built with the desktop loader).
FacePicture PixbufLoaderFace(const std::uint8_t* emblem, std::size_t size);

// ---- The core's own rules

// The words of a refusal: the same length for every capacity, cut and
// terminated within the capacity (buffers of exactly that size, down to 0
// bytes), shorter than kRefusalWordsMax, printable; the heading of its kind.
std::string CheckRefusalWords(const ebm::Refusal& refusal);

// NormalizeDib with work memory of exactly WorkBytes(dib, target) bytes, in
// a block of exactly that size (of no bytes when none is needed) whose bytes
// hold a mark first, so that a use past it is a sanitizer report and a
// decode that counts on the memory's contents shows; its result.
bool DecodeExact(const ebm::DibHeader& dib, const ebm::PixelTarget& target);

// The full decode of an accepted header: blue, green, red, top row first,
// rows not padded.
Bytes FullDecode(const ebm::DibHeader& dib);

// NormalizeDib into a target of `width` x `height` at `stride` in `order`
// and `format`, in a block that ends right after the last row's pixels and
// whose padding bytes hold a mark first: every padding byte must keep its
// mark, and every pixel must be the nearest sampling of `full` (FullDecode
// of the same dib: at the picture's own size, the same pixels), its first
// and third byte swapped in kRgb24.
std::string CheckTargetAgainstFull(const ebm::DibHeader& dib, const Bytes& full, std::int32_t width,
                                   std::int32_t height, std::size_t stride, ebm::RowOrder order,
                                   ebm::PixelFormat format, const char* what);

// Every pixel of a palette picture (`pixels` as FullDecode gives them) is
// the colour of one of the palette's usable entries, or black (the colour
// of an index past them).
std::string CheckPaletteColours(const ebm::DibHeader& dib, const Bytes& pixels, const char* what);

// The test seam's counts of the module's blocks, switched on once.
void CountBlocks();

}  // namespace harness

#endif
