// The table of decoders: the one function that decodes each layout.
#include "ebm/internal/decoders.h"

namespace ebm {

// Maps a picture's layout to the function that decodes its rows; the result may be null, so test
// it before calling.
RowDecoder DecoderFor(Layout layout) {
  switch (layout) {
    // Accepted but not decoded: with no decoder to run, the rows stay blank.
    case Layout::kBlank: return nullptr;
    case Layout::kRows1: return DecodeRows1;
    // Compression 2 at 1 bit, the value that means RLE4 at 4 bits.
    case Layout::kRle1: return DecodeRle1;
    case Layout::kRows2: return DecodeRows2;
    case Layout::kRows4: return DecodeRows4;
    case Layout::kRle4: return DecodeRle4;
    case Layout::kRows8: return DecodeRows8;
    case Layout::kRle8: return DecodeRle8;
    case Layout::kRows16: return DecodeRows16;
    case Layout::kRows565: return DecodeRows565;
    case Layout::kBitFields16: return DecodeBitFields16;
    case Layout::kRows24: return DecodeRows24;
    case Layout::kRows32: return DecodeRows32;
    case Layout::kBitFields32: return DecodeBitFields32;
  }
  // Reached only by a value outside the enumerators, since each has its case above.
  return nullptr;
}

}  // namespace ebm
