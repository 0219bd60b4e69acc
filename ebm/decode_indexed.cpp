// Palette sources of 1, 2, 4 and 8 bits: plain rows, the BI_RLE8 stream
// (8-bit), the BI_RLE4 stream (4-bit) and the one-bit run-length stream
// (1-bit with compression 2). Plain rows at full size are looked up in the
// palette straight into the caller's 24-bit rows; otherwise every pixel
// becomes one byte of palette index in the row handed out, stored as the
// source gives it.
//
// Bounds: the read position is compared with the record's srcEnd before
// every row (plain rows) and before every code (streams). Reaching the end stops
// decoding; what is not written stays index 0. A row that nothing samples
// (a null row) is walked without being written.
//
// Run-length codes, each led by an unsigned count byte c:
//   c v            (c 1..255) encoded run of c pixels made from v
//   0 0            end of line
//   0 1            end of bitmap
//   0 2 dx dy      delta: dx columns right, then dy rows on in stream order
//   0 n ...        (n 3..255) absolute run of n pixels, then the read
//                  position is aligned to an even offset from the header
// The one-bit stream differs: a lone 255 takes no value byte and makes no
// pixel; pixels are bit 4 and bit 0 of each byte; after a 0 only a second 0
// has a meaning of its own (end of line), every other n opens an absolute
// run, so there is no delta and no end of bitmap.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ebm/internal/bmp.h"
#include "ebm/internal/decoders.h"
#include "ebm/internal/expand.h"
#include "ebm/internal/plain_rows.h"

namespace ebm {

namespace {

// ---------------------------------------------------------------- plain rows

// Eight index bytes for every source byte of a 1-bit row, bit 7 first.
struct BitSpread {
  std::uint8_t pixels[256][8];
};

constexpr BitSpread MakeBitSpread() {
  BitSpread t{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      t.pixels[v][i] = static_cast<std::uint8_t>((v >> (7 - i)) & 1u);
    }
  }
  return t;
}

constexpr BitSpread kBitSpread = MakeBitSpread();

// Two index bytes for every source byte of a 4-bit row, high nibble first.
struct NibbleSpread {
  std::uint8_t pixels[256][2];
};

constexpr NibbleSpread MakeNibbleSpread() {
  NibbleSpread t{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    t.pixels[v][0] = static_cast<std::uint8_t>(v >> 4);
    t.pixels[v][1] = static_cast<std::uint8_t>(v & 0x0Fu);
  }
  return t;
}

constexpr NibbleSpread kNibbleSpread = MakeNibbleSpread();

// Unpacks `count` pixels of `bits` (1, 2 or 4) per pixel from `src`, the
// first pixel of each byte in its most significant bits.
void UnpackPacked(std::uint8_t* d, const std::uint8_t* src, std::uint32_t count,
                  std::uint32_t bits) {
  if (bits == 1) {
    std::uint32_t x = 0;
    for (; x + 8 <= count; x += 8) {
      std::memcpy(d + x, kBitSpread.pixels[*src++], 8);  // all eight in the row
    }
    if (x < count) {
      std::memcpy(d + x, kBitSpread.pixels[*src], count - x);  // leading bits only
    }
    return;
  }
  if (bits == 4) {
    const std::uint8_t* const end = d + (count & ~1u);
    while (d != end) {
      std::memcpy(d, kNibbleSpread.pixels[*src++], 2);  // high nibble first
      d += 2;
    }
    if ((count & 1u) != 0) {
      *d = static_cast<std::uint8_t>(*src >> 4);  // an odd width ignores the low nibble
    }
    return;
  }
  const std::uint32_t perByte = 8 / bits;
  const std::uint32_t mask = (1u << bits) - 1u;
  for (std::uint32_t x = 0; x < count; ++x) {
    const std::uint32_t shift = 8 - bits - (x % perByte) * bits;
    d[x] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(src[x / perByte]) >> shift) & mask);
  }
}

// Plain rows of kBits per pixel; a pixel is written only when its byte lies
// before the end of the source.
template <std::uint32_t kBits>
void DecodePlainRows(DecodeState& s) {
  // At full size the pixels are looked up straight into the caller's rows.
  if (const PaletteTable* table = PaletteRows(s)) {
    if constexpr (kBits == 8) {
      WalkPlainRows<kBits, 3>(s, [table](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
        ExpandTo24(src, pixels, *table, d);
      });
    } else {
      PackedColours colours;
      MakePackedColours(*table, kBits, &colours);
      // Rows stand a multiple of 4 bytes from the header (the palette ends
      // on one), so each is one padded row after the last; where the source
      // holds every row whole they go out in one loop.
      const auto width = static_cast<std::uint32_t>(s.width);
      const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * kBits + 7) / 8;
      const std::uint64_t padded = (rowBytes + 3) & ~static_cast<std::uint64_t>(3);
      const auto height = static_cast<std::uint32_t>(s.height);
      RowRun run{};
      if (((s.srcCursor - s.srcHeader) & 3) == 0 &&
          SourceBytesLeft(s, s.srcCursor) >= padded * (height - 1) + rowBytes && StraightRows(s, &run)) {
        ExpandPackedRows<kBits>(s.srcCursor, static_cast<std::size_t>(padded), run.first, run.step, height, width,
                                colours);
        StraightRowsDone(s, s.height);
        s.srcCursor = AlignFromHeader(s, s.srcCursor + padded * (height - 1) + rowBytes, 4);
        return;
      }
      WalkPlainRows<kBits, 3>(s, [&colours](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
        ExpandPackedTo24<kBits>(src, pixels, colours, d);
      });
    }
    return;
  }
  WalkPlainRows<kBits, 1>(s, [](std::uint8_t* d, const std::uint8_t* src, std::uint32_t pixels) {
    if (kBits == 8) {
      std::memcpy(d, src, pixels);
    } else {
      UnpackPacked(d, src, pixels, kBits);
    }
  });
}

// ------------------------------------------------------- run-length streams

enum class Stream { kRle8, kRle4, kRle1 };

// The two pixels that alternate in an encoded run or in each byte of an
// absolute run: first the high, then the low part of the byte.
std::uint8_t HighPixel(Stream kind, std::uint8_t v) {
  switch (kind) {
    case Stream::kRle8: return v;
    case Stream::kRle4: return static_cast<std::uint8_t>(v >> 4);
    case Stream::kRle1: return static_cast<std::uint8_t>((v >> 4) & 1u);
  }
  return 0;
}

std::uint8_t LowPixel(Stream kind, std::uint8_t v) {
  switch (kind) {
    case Stream::kRle8: return v;
    case Stream::kRle4: return static_cast<std::uint8_t>(v & 0x0Fu);
    case Stream::kRle1: return static_cast<std::uint8_t>(v & 1u);
  }
  return 0;
}

// Where the stream stands: source row r (in stream order), column p and the
// index row that receives row r (null when nothing samples it).
struct StreamPosition {
  const std::uint8_t* cursor;
  std::int32_t r;
  std::uint32_t p;
  std::uint8_t* row;
};

// Rows only ever move on, so the row left behind is complete.
void EnterRow(DecodeState& s, StreamPosition& at, std::int32_t r) {
  RowDone(s, at.r);
  at.r = r;
  at.row = DestRowAddress(s, r);
}

// c pixels from the value byte v at column p; those from column `width` on
// are dropped, and p stops at `width`.
template <Stream kind>
void EncodedRun(StreamPosition& at, std::uint32_t c, std::uint8_t v, std::uint32_t width) {
  const std::uint32_t room = width - at.p;
  const std::uint32_t n = c < room ? c : room;
  if (at.row == nullptr) {
    at.p += n;
    return;
  }
  std::uint8_t* d = at.row + at.p;
  if (kind == Stream::kRle8) {
    std::memset(d, v, n);
  } else {
    const std::uint8_t high = HighPixel(kind, v);
    const std::uint8_t low = LowPixel(kind, v);
    if (high == low) {
      std::memset(d, high, n);  // one colour: the run is written whole
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        d[i] = (i & 1u) == 0 ? high : low;
      }
    }
  }
  at.p += n;
}

// n pixels from the bytes at the read position (8-bit: one byte each; 4- and
// 1-bit: two a byte, high part first). Pixels past the row end are dropped
// and their bytes consumed. Returns false when the data end inside the run:
// the pixels whose bytes were there are kept and decoding ends.
template <Stream kind>
bool AbsoluteRun(const DecodeState& s, StreamPosition& at, std::uint32_t n, std::uint32_t width) {
  const std::uint64_t bytes = kind == Stream::kRle8 ? n : (static_cast<std::uint64_t>(n) + 1) / 2;
  const std::uint64_t left = SourceBytesLeft(s, at.cursor);
  const bool complete = left >= bytes;
  std::uint32_t made = n;  // pixels whose bytes lie before the end of the source
  if (!complete) {
    made = static_cast<std::uint32_t>(kind == Stream::kRle8 ? left : 2 * left);
  }
  const std::uint32_t room = width - at.p;
  const std::uint32_t kept = made < room ? made : room;
  if (at.row == nullptr) {
    // Nothing samples this row: the run is only stepped over.
  } else if (kind == Stream::kRle8) {
    std::memcpy(at.row + at.p, at.cursor, kept);
  } else {
    // Two pixels a byte, high part first; an odd count ends on a high part.
    std::uint8_t* d = at.row + at.p;
    const std::uint8_t* v = at.cursor;
    std::uint32_t i = 0;
    for (; i + 2 <= kept; i += 2, ++v) {
      d[i] = HighPixel(kind, *v);
      d[i + 1] = LowPixel(kind, *v);
    }
    if (i < kept) {
      d[i] = HighPixel(kind, *v);
    }
  }
  at.p += kept;
  if (!complete) {
    at.cursor += left;
    return false;
  }
  // The skip follows the offset from the header, not the run's own length:
  // a lone 255 earlier in a one-bit stream shifts it.
  at.cursor = AlignFromHeader(s, at.cursor + bytes, 2);
  return true;
}

// ------------------------------------------- streams at full size, in colour

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;
#endif

// A colour's three bytes at d, and with `wide` a fourth (the colour's top
// byte, 0) after them: one store, where the next pixel's place follows in
// the row and is written later.
inline void PutColour(std::uint8_t* d, std::uint32_t c, bool wide) {
  if (kLittleEndianHost && wide) {
    std::memcpy(d, &c, 4);
    return;
  }
  d[0] = static_cast<std::uint8_t>(c);
  d[1] = static_cast<std::uint8_t>(c >> 8);
  d[2] = static_cast<std::uint8_t>(c >> 16);
}

// Pixels [from, to) of a row of `width` colours alternate between a and b,
// a first. The stream writes a row from left to right, and every place from
// the column it stands at to the row's end is written again later, by the
// stream or as index 0 when the row is left: so a pair of pixels goes out
// as one word of eight bytes, the last two of which the next pair
// overwrites, four pairs at a time while they end inside the row and
// whatever of them lies past `to` is written over later; then the last
// bytes before the row's end.
inline void PutPixels(std::uint8_t* row, std::uint32_t width, std::uint32_t from, std::uint32_t to,
                      std::uint32_t a, std::uint32_t b) {
  std::uint8_t* d = row + 3 * static_cast<std::size_t>(from);
  if (!kLittleEndianHost) {
    for (std::uint32_t x = from; x < to; ++x, d += 3) {
      PutColour(d, ((x - from) & 1u) == 0 ? a : b, false);
    }
    return;
  }
  if (from >= to) {
    return;
  }
  const std::uint64_t pair = static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b) << 24;
  const std::uint32_t need = 3 * (to - from);
  const std::uint32_t room = 3 * (width - from);
  std::uint32_t at = 0;
  while (at + 26 <= room) {
    std::memcpy(d + at, &pair, 8);
    std::memcpy(d + at + 6, &pair, 8);
    std::memcpy(d + at + 12, &pair, 8);
    std::memcpy(d + at + 18, &pair, 8);
    at += 24;
    if (at >= need) {
      return;
    }
  }
  for (; at < need && at + 8 <= room; at += 6) {
    std::memcpy(d + at, &pair, 8);
  }
  // Fewer than eight bytes to the row's end, from a pair's first byte.
  if (at < need) {
    std::uint64_t rest = pair;
    if (at + 4 <= room) {
      const auto low = static_cast<std::uint32_t>(rest);
      std::memcpy(d + at, &low, 4);
      rest >>= 32;
      at += 4;
    }
    for (; at < need; ++at, rest >>= 8) {
      d[at] = static_cast<std::uint8_t>(rest);
    }
  }
}

// The one-bit stream at full size in rows of at most kScratchPixels, on a
// little-endian host: each row is made in a scratch row with room after
// it, so that every run goes out in whole groups of eight pixels without
// looking for the row's end, and is then copied to its place. A row starts
// blank; what a run writes past its own end is written again by the next
// run, or by the eight blank pixels that end the row, since no write
// reaches further than seven pixels and two bytes past where the row
// ends up. The codes are read as DecodeStreamColours reads them.
constexpr std::uint32_t kScratchPixels = 256;

// The pixels a, b, a, b... as one word: a's three bytes, b's, and the
// first two of a's again, so that a word stored six bytes on from another
// continues the pattern.
inline std::uint64_t PixelPair(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b) << 24 |
         static_cast<std::uint64_t>(a) << 48;
}

// At least `count` pixels of `pair` from d, in groups of eight: 24 bytes a
// group, and two more after the last.
inline void PutGroups(std::uint8_t* d, std::uint32_t count, std::uint64_t pair) {
  for (std::uint32_t k = 0; k < count; k += 8, d += 24) {
    std::memcpy(d, &pair, 8);
    std::memcpy(d + 6, &pair, 8);
    std::memcpy(d + 12, &pair, 8);
    std::memcpy(d + 18, &pair, 8);
  }
}

// A finished row from the scratch row to its place: `bytes` exactly, in
// copies of 16 bytes, the last of which may overlap the one before.
inline void CopyRow(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
  if (bytes < 16) {
    std::memcpy(to, from, bytes);
    return;
  }
  std::size_t at = 0;
  for (; at + 16 < bytes; at += 16) {
    std::memcpy(to + at, from + at, 16);
  }
  std::memcpy(to + bytes - 16, from + bytes - 16, 16);
}

void DecodeOneBitStreamNarrow(DecodeState& s, const PaletteTable& table, const RowRun& run) {
  const auto width = static_cast<std::uint32_t>(s.width);
  const std::int32_t height = s.height;
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  // The source's bounds, held here: the stores into the scratch row could
  // otherwise be taken to change them.
  const std::uint8_t* const origin = s.srcHeader;
  const std::uint8_t* const end = s.srcEnd;
  const std::uint32_t* colour = table.colour;
  // An encoded run's word, by its value's bits 4 and 0: its two pixels.
  // The first is blank.
  const std::uint64_t pairs[4] = {PixelPair(colour[0], colour[0]), PixelPair(colour[0], colour[1]),
                                  PixelPair(colour[1], colour[0]), PixelPair(colour[1], colour[1])};
  const std::uint64_t blank = pairs[0];
  alignas(16) std::uint8_t scratch[3 * kScratchPixels + 32];
  std::uint8_t* target = run.first;
  const std::uint8_t* cursor = s.srcCursor;
  std::int32_t r = 0;
  std::uint32_t p = 0;
  PutGroups(scratch, width, blank);
  for (;;) {
    if (cursor >= end) {
      break;
    }
    const std::uint8_t c = cursor[0];
    if (c == 255) {
      cursor += 1;  // a lone 255 takes no value byte and makes no pixel
      continue;
    }
    if (end - cursor < 2) {
      break;  // a code needs at least two bytes
    }
    const std::uint8_t second = cursor[1];
    cursor += 2;
    if (c != 0) {  // encoded run
      const std::uint32_t room = width - p;
      const std::uint32_t n = c < room ? c : room;
      PutGroups(scratch + 3 * p, n, pairs[(second >> 3 & 2u) | (second & 1u)]);
      p += n;
      continue;
    }
    if (second == 0) {  // end of line
      if (r + 1 >= height) {
        break;  // in the last row it ends decoding; nothing after it is read
      }
      PutGroups(scratch + 3 * p, 8, blank);
      CopyRow(target, scratch, rowBytes);
      target += run.step;
      ++r;
      p = 0;
      PutGroups(scratch, width, blank);
      continue;
    }
    // Absolute run of `second` pixels, two a byte, high part first: a
    // byte's two pixels as one word.
    const std::uint32_t n = second;
    const std::size_t bytes = (static_cast<std::size_t>(n) + 1) / 2;
    const auto rest = static_cast<std::size_t>(end - cursor);
    const bool complete = rest >= bytes;
    const std::uint32_t made = complete ? n : static_cast<std::uint32_t>(2 * rest);
    const std::uint32_t room = width - p;
    const std::uint32_t kept = made < room ? made : room;
    std::uint8_t* d = scratch + 3 * p;
    for (std::uint32_t i = 0; i < kept; i += 2, d += 6) {
      const std::uint8_t v = cursor[i / 2];
      std::memcpy(d, &pairs[(v >> 3 & 2u) | (v & 1u)], 8);
    }
    p += kept;
    if (!complete) {
      cursor = end;
      break;
    }
    // The skip follows the offset from the header, not the run's own length:
    // a lone 255 earlier in the stream shifts it. It never passes the end.
    cursor += bytes;
    if (((cursor - origin) & 1) != 0 && cursor < end) {
      ++cursor;
    }
  }
  PutGroups(scratch + 3 * p, 8, blank);
  CopyRow(target, scratch, rowBytes);
  StraightRowsDone(s, r + 1);
  s.srcCursor = cursor;
}

// The stream of a decode at full size: its pixels are looked up as they
// are read and go straight into the caller's rows, each run written whole.
// What the stream steps over (a delta, a row it ends early) is index 0, as
// in the rows of indices: the same codes, read in the same way, make the
// same picture as DecodeStream does.
template <Stream kind>
void DecodeStreamColours(DecodeState& s, const PaletteTable& table) {
  const auto width = static_cast<std::uint32_t>(s.width);
  const std::uint32_t* colour = table.colour;
  const std::uint32_t blank = colour[0];
  const std::int32_t lastRow = s.height - 1;
  const std::uint8_t* cursor = s.srcCursor;
  // Nothing is handed out yet, so the rows are the caller's, one step
  // apart: the stream finds them itself, blanks the rows a delta steps
  // over, and reports how far it came at the end.
  RowRun run{};
  const bool straight = StraightRows(s, &run);
  if (kind == Stream::kRle1 && kLittleEndianHost && straight && width <= kScratchPixels) {
    DecodeOneBitStreamNarrow(s, table, run);
    return;
  }
  const auto enter = [&s, &run, straight](std::int32_t at) {
    return straight ? run.first + run.step * at : DestRowAddress(s, at);
  };
  const auto leave = [&s, straight](std::int32_t at) {
    if (!straight) {
      RowDone(s, at);
    }
  };
  std::int32_t r = 0;
  std::uint32_t p = 0;
  std::uint8_t* row = enter(0);
  for (;;) {
    const std::uint64_t left = SourceBytesLeft(s, cursor);
    if (left < 1) {
      break;
    }
    const std::uint8_t c = cursor[0];
    if (kind == Stream::kRle1 && c == 255) {
      cursor += 1;  // a lone 255 takes no value byte and makes no pixel
      continue;
    }
    if (left < 2) {
      break;  // a code needs at least two bytes
    }
    const std::uint8_t second = cursor[1];
    cursor += 2;
    if (c != 0) {  // encoded run
      const std::uint32_t room = width - p;
      const std::uint32_t n = c < room ? c : room;
      PutPixels(row, width, p, p + n, colour[HighPixel(kind, second)], colour[LowPixel(kind, second)]);
      p += n;
      continue;
    }
    if (second == 0) {  // end of line
      if (r + 1 >= s.height) {
        break;  // in the last row it ends decoding; nothing after it is read
      }
      PutPixels(row, width, p, width, blank, blank);
      leave(r);
      row = enter(++r);
      p = 0;
      continue;
    }
    if (kind != Stream::kRle1 && second == 1) {
      break;  // end of bitmap
    }
    if (kind != Stream::kRle1 && second == 2) {  // delta 0 2 dx dy
      if (left < 4) {
        cursor -= 2;
        break;
      }
      const std::uint32_t dx = cursor[0];
      const std::int32_t dy = cursor[1];
      cursor += 2;
      const std::uint32_t column = dx < width - p ? p + dx : width;
      std::int32_t to = r + dy;
      if (dy > lastRow - r) {
        if (kind == Stream::kRle8) {
          break;  // a move from the last row ends the BI_RLE8 stream
        }
        to = lastRow;  // BI_RLE4 stops in the last row and goes on there at column p
      }
      if (to != r) {
        PutPixels(row, width, p, width, blank, blank);
        leave(r);
        for (std::int32_t skipped = r + 1; straight && skipped < to; ++skipped) {
          BlankPixels(s, enter(skipped), width);
        }
        r = to;
        row = enter(r);
        PutPixels(row, width, 0, column, blank, blank);
      } else {
        PutPixels(row, width, p, column, blank, blank);
      }
      p = column;
      continue;
    }
    // Absolute run of `second` pixels (in the one-bit stream also 1 and 2):
    // one byte each (8-bit) or two a byte, high part first. Pixels past the
    // row end are dropped and their bytes consumed; where the data end
    // inside the run, the pixels whose bytes are there are kept and
    // decoding ends.
    const std::uint32_t n = second;
    const std::uint64_t bytes = kind == Stream::kRle8 ? n : (static_cast<std::uint64_t>(n) + 1) / 2;
    const std::uint64_t rest = SourceBytesLeft(s, cursor);
    const bool complete = rest >= bytes;
    std::uint32_t made = n;
    if (!complete) {
      made = static_cast<std::uint32_t>(kind == Stream::kRle8 ? rest : 2 * rest);
    }
    const std::uint32_t room = width - p;
    const std::uint32_t kept = made < room ? made : room;
    std::uint8_t* d = row + 3 * static_cast<std::size_t>(p);
    const std::uint32_t words = p + kept < width ? kept : kept - 1;  // pixels stored as one word
    std::uint32_t i = 0;
    if (kind != Stream::kRle8 && kLittleEndianHost) {
      // A byte's two pixels as one word of eight bytes, the last two of
      // which the next pixels overwrite, while the word ends inside the row.
      const std::uint32_t rowBytes = 3 * width;
      for (; i + 2 <= kept && 3 * (p + i) + 8 <= rowBytes; i += 2, d += 6) {
        const std::uint8_t v = cursor[i / 2];
        const std::uint64_t both = static_cast<std::uint64_t>(colour[HighPixel(kind, v)]) |
                                   static_cast<std::uint64_t>(colour[LowPixel(kind, v)]) << 24;
        std::memcpy(d, &both, 8);
      }
    }
    for (; i < kept; ++i, d += 3) {
      std::uint8_t index = 0;
      if (kind == Stream::kRle8) {
        index = cursor[i];
      } else {
        index = (i & 1u) == 0 ? HighPixel(kind, cursor[i / 2]) : LowPixel(kind, cursor[i / 2]);
      }
      PutColour(d, colour[index], i < words);
    }
    p += kept;
    if (!complete) {
      cursor += rest;
      break;
    }
    // The skip follows the offset from the header, not the run's own length:
    // a lone 255 earlier in a one-bit stream shifts it.
    cursor = AlignFromHeader(s, cursor + bytes, 2);
  }
  PutPixels(row, width, p, width, blank, blank);
  if (straight) {
    StraightRowsDone(s, r + 1);
  } else {
    RowDone(s, r);
  }
  s.srcCursor = cursor;
}

// ------------------------------------------------ streams into rows of indices

// One copy of the loop for each stream, so that its tests of the kind fold away.
template <Stream kind>
void DecodeStream(DecodeState& s) {
  const auto width = static_cast<std::uint32_t>(s.width);
  // At full size the colours go straight into the caller's rows.
  if (const PaletteTable* table = PaletteRows(s)) {
    DecodeStreamColours<kind>(s, *table);
    return;
  }
  StreamPosition at{s.srcCursor, 0, 0, DestRowAddress(s, 0)};
  for (;;) {
    const std::uint64_t left = SourceBytesLeft(s, at.cursor);
    if (left < 1) {
      break;
    }
    const std::uint8_t c = at.cursor[0];
    if (kind == Stream::kRle1 && c == 255) {
      at.cursor += 1;  // a lone 255 takes no value byte and makes no pixel
      continue;
    }
    if (left < 2) {
      break;  // a code needs at least two bytes
    }
    const std::uint8_t second = at.cursor[1];
    if (c != 0) {
      at.cursor += 2;
      EncodedRun<kind>(at, c, second, width);
      continue;
    }
    if (second == 0) {  // end of line
      at.cursor += 2;
      if (at.r + 1 >= s.height) {
        break;  // in the last row it ends decoding; nothing after it is read
      }
      EnterRow(s, at, at.r + 1);
      at.p = 0;
      continue;
    }
    if (kind != Stream::kRle1 && second == 1) {
      at.cursor += 2;  // end of bitmap
      break;
    }
    if (kind != Stream::kRle1 && second == 2) {  // delta 0 2 dx dy
      if (left < 4) {
        break;
      }
      const std::uint32_t dx = at.cursor[2];
      const std::int32_t dy = at.cursor[3];
      at.cursor += 4;
      // The skipped columns, here and in the rows moved into, are still zero.
      at.p = dx < width - at.p ? at.p + dx : width;
      const std::int32_t lastRow = s.height - 1;
      if (dy > lastRow - at.r) {
        if (kind == Stream::kRle8) {
          break;  // a move from the last row ends the BI_RLE8 stream
        }
        // BI_RLE4 stops in the last row and goes on there at column p.
        if (at.r != lastRow) {
          EnterRow(s, at, lastRow);
        }
        continue;
      }
      if (dy > 0) {
        EnterRow(s, at, at.r + dy);
      }
      continue;
    }
    // Absolute run of `second` pixels (in the one-bit stream also 1 and 2).
    at.cursor += 2;
    if (!AbsoluteRun<kind>(s, at, second, width)) {
      break;
    }
  }
  RowDone(s, at.r);
  s.srcCursor = at.cursor;
}

}  // namespace

void DecodeRows1(DecodeState& s) { DecodePlainRows<1>(s); }
void DecodeRle1(DecodeState& s) { DecodeStream<Stream::kRle1>(s); }
void DecodeRows2(DecodeState& s) { DecodePlainRows<2>(s); }  // the first pixel in bits 7-6
void DecodeRows4(DecodeState& s) { DecodePlainRows<4>(s); }
void DecodeRle4(DecodeState& s) { DecodeStream<Stream::kRle4>(s); }
void DecodeRows8(DecodeState& s) { DecodePlainRows<8>(s); }
void DecodeRle8(DecodeState& s) { DecodeStream<Stream::kRle8>(s); }

}  // namespace ebm
