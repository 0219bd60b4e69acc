// Emblems and DIBs decoded through the core directly (ebm/), into memory
// the test owns: the header record or the refusal, and the picture at its
// own size or sampled to another, in either row order, at any stride.
#ifndef DADAZAVA_TESTS_SUPPORT_CORE_DECODE_H
#define DADAZAVA_TESTS_SUPPORT_CORE_DECODE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ebm/ebm.h"
#include "tests/support/bytes.h"

namespace fixture {

// Rows of 24-bit pixels in memory the test owns: `height` rows of `stride`
// bytes in `order`, each pixel in `format`. The bytes start as `fill`, so
// that a byte the core does not write keeps it.
struct Rows24 {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
  ebm::RowOrder order = ebm::RowOrder::kBottomUp;
  ebm::PixelFormat format = ebm::PixelFormat::kBgr24;
  Bytes bytes;

  // The target NormalizeDib writes into: these rows.
  ebm::PixelTarget Target();
  // 0xRRGGBB of the pixel at column x, row y counted from the top (in
  // either format).
  std::uint32_t FromTop(int x, int y) const;
  // The offset of that pixel's first byte.
  std::size_t OffsetFromTop(int x, int y) const;
};

// Rows of the size and order given; `stride` 0 is ebm::RowStride.
Rows24 MakeRows(std::int32_t width, std::int32_t height, ebm::RowOrder order, std::size_t stride = 0,
                std::uint8_t fill = 0, ebm::PixelFormat format = ebm::PixelFormat::kBgr24);

// NormalizeDib of `dib` into `rows`, with work memory of exactly the size
// WorkBytes names, in a block of its own (so that a use past it is a fault
// under AddressSanitizer); its result.
bool DecodeInto(const ebm::DibHeader& dib, Rows24& rows);

// What the core makes of a DIB or an emblem.
struct CoreDecode {
  ebm::Refusal refusal{};
  // The record as ReadDibHeader filled it (on kNone). `header` and `end`
  // are cleared: they pointed into a copy of the source that is gone.
  ebm::DibHeader dib{};
  // On kNone, the picture at its own size: rows bottom-up at RowStride,
  // the bytes that pad them 0 (the layout of GetPicture's pixel block).
  Rows24 rows;
  bool decoded = false;  // NormalizeDib took the target
};

// ReadDibHeader on the first `available` bytes of `dib`, copied into a
// block of exactly that size, so that a read at or past the end is a fault
// under AddressSanitizer; then, when it accepts them, NormalizeDib.
CoreDecode DecodeDib(const Bytes& dib, std::size_t available);
inline CoreDecode DecodeDib(const Bytes& dib) { return DecodeDib(dib, dib.size()); }
// OpenEmblem on an exact copy of `emblem` as a memory source; then, when
// it accepts it, NormalizeDib.
CoreDecode DecodeEmblem(const Bytes& emblem);

// An emblem opened once (OpenEmblem on an exact copy), for decoding it
// again at other sizes and in other row orders. When it opens, its DIB (the
// inflated bytes after the file header) is copied into a block of exactly
// their length and read again there, so that the decodes run on the exact
// copy. The two records must agree: `disagreement` names the first field in
// which they do not, and ok() is then false.
class OpenedEmblem {
 public:
  explicit OpenedEmblem(const Bytes& emblem);

  const ebm::Refusal& refusal() const { return refusal_; }
  bool ok() const { return refusal_.kind == ebm::RefusalKind::kNone && disagreement_.empty(); }
  const std::string& disagreement() const { return disagreement_; }
  const ebm::DibHeader& dib() const { return dib_; }
  // NormalizeDib of the record into `rows`; its result.
  bool DecodeInto(Rows24& rows) const;
  // The picture at its own size, as CoreDecode::rows holds it.
  Rows24 Full() const;

 private:
  ebm::Refusal refusal_{};
  std::string disagreement_;
  ebm::DibHeader dib_{};
  std::unique_ptr<ExactBlock> copy_;
};

// The 24-bit rows a palette picture comes out as, bottom row first at
// RowStride with zero padding: rows[r][x] is the index of pixel x in row r
// from the bottom, coloured palette[index] (0xRRGGBB), or black for an index
// the palette does not hold. Every row is as wide as the first.
Bytes PaletteRows(const std::vector<std::vector<int>>& rows, const std::vector<std::uint32_t>& palette);

// RefusalWords of a refusal as a string (checked to fit kRefusalWordsMax).
std::string WordsOf(const ebm::Refusal& refusal);

}  // namespace fixture

#endif
