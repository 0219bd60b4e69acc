// The emblems the benchmarks decode: a typical 24 x 24 emblem of every kind,
// and the pictures of growing size up to what the limits allow.
#ifndef DADAZAVA_BENCH_EMBLEM_KINDS_H
#define DADAZAVA_BENCH_EMBLEM_KINDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace bench {

using fixture::Bytes;

struct Emblem {
  std::string name;   // short label for the table
  Bytes stream;       // the zlib stream, 0x78 0x9C first
  Bytes bmp;          // the same stream inflated: the BMP file
  Bytes peerBmp;      // what the peer decodes: bmp, or a plain equivalent it can read
  std::uint32_t outputBytes = 0;  // the 24-bit pixel block GetPicture hands out
  int width = 0;
  int height = 0;
};

// Typical 24 x 24 emblems: magenta background (the key colour of emblems), a
// round badge with a ring, quarters and stripes in a few dozen colours.
// Every layout of palette pixels (plain rows of 1, 2, 4 and 8 bits and the
// three run-length streams) and of direct colour.
enum class Kind {
  kPlain8, kRle8, kPlain4, kRle4, kPlain2, kPlain1, kRle1, kRgb16, kRgb24, kBitfields32
};
extern const Kind kAllKinds[10];
Emblem TypicalEmblem(Kind kind);
// The kind's short name in benchmark names ("plain8", "rle4", ...).
const char* KindSlug(Kind kind);

// Growth: a 24-bit picture of side n (n up to 57, which fills the window);
// BI_RLE8 and one-bit run-length pictures of n x n, n up to the largest
// side (9999), whose streams hold at most about 9 KB of codes.
Emblem Growth24(int side);
Emblem GrowthRle8(int side);
Emblem GrowthRle1(int side);

}  // namespace bench

#endif
