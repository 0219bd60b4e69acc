// NormalizeDib, the decode: the layout's decoder reads the source, and the
// rows it hands over go into the caller's memory, at the picture's size or
// sampled; every row the decoder does not hand over is blank.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ebm/ebm.h"
#include "ebm/internal/decoders.h"
#include "ebm/internal/expand.h"
#include "ebm/internal/sampling.h"

namespace ebm {

// Where decoded rows go. It lives on the stack of one NormalizeDib call;
// its rows are the caller's work memory.
struct RowSink {
  PixelTarget target;
  std::int32_t width;   // the source's
  std::int32_t height;
  bool topDown;         // the source stores its top row first
  bool indexed;         // rows of palette indices, looked up on the way out
                        // (false once a decoder looks them up itself)
  bool sampled;         // the target's size is not the source's
  std::int32_t nextRow; // the first stored row not yet delivered
  bool indexRowUsed;    // indexRow was handed out since it was last cleared
  bool indexRowFresh;   // indexRow was never cleared: the first hand-out clears it
  PaletteTable table;
  std::uint8_t* indexRow;   // palette pictures: one row of indices, all 0 when handed out
  std::uint8_t* colourRow;  // sampled direct-colour pictures: one row of colours
};

namespace {

// The widest row of indices kept on the decode's own stack.
constexpr std::int32_t kNarrowRow = 256;

// The source row, counted from the top, that stored row i is.
std::int32_t FromTop(const RowSink& k, std::int32_t i) { return k.topDown ? i : k.height - 1 - i; }

// The target's row in memory for a row counted from the top.
std::uint8_t* TargetRow(const RowSink& k, std::int32_t fromTop) {
  const std::int32_t inMemory =
      k.target.order == RowOrder::kBottomUp ? k.target.height - 1 - fromTop : fromTop;
  return k.target.rows + static_cast<std::size_t>(inMemory) * k.target.stride;
}

// The first target row (from the top) that samples source row t or one
// below it: the least y with (2y + 1) H >= 2 t h.
std::int32_t FirstSampling(const RowSink& k, std::int32_t t) {
  const std::int64_t h = k.target.height;
  const std::int64_t H = k.height;
  const std::int64_t num = 2 * static_cast<std::int64_t>(t) * h - H;
  if (num <= 0) {
    return 0;
  }
  const std::int64_t y = (num + 2 * H - 1) / (2 * H);
  return static_cast<std::int32_t>(y < h ? y : h);
}

// Target rows [first, last) from the top sample source row t.
void SamplingRows(const RowSink& k, std::int32_t t, std::int32_t* first, std::int32_t* last) {
  *first = FirstSampling(k, t);
  *last = FirstSampling(k, t + 1);
}

// A sampled row of the target from a full source row: `colourOf(x)` is the
// colour (low three bytes) of source column x.
template <typename ColourOf>
void SampleRow(const RowSink& k, std::uint8_t* out, ColourOf colourOf) {
  const std::int32_t w = k.target.width;
  for (std::int32_t x = 0; x < w; ++x) {
    const std::uint32_t c = colourOf(SampledIndex(x, w, k.width));
    out[3 * x + 0] = static_cast<std::uint8_t>(c);
    out[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
    out[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
  }
}

// `pixels` blank pixels of 24 bits: palette entry 0, or black (the table
// of a direct-colour picture holds black there).
void BlankRow(const RowSink& k, std::uint8_t* out, std::int32_t pixels) {
  const std::size_t bytes = 3 * static_cast<std::size_t>(pixels);
  const std::uint32_t c = k.table.colour[0];
  if (c == 0) {
    std::memset(out, 0, bytes);
    return;
  }
  for (std::size_t at = 0; at < bytes; at += 3) {
    out[at + 0] = static_cast<std::uint8_t>(c);
    out[at + 1] = static_cast<std::uint8_t>(c >> 8);
    out[at + 2] = static_cast<std::uint8_t>(c >> 16);
  }
}

// Stored row i, complete in the sink's buffers (or in the target itself,
// for a direct-colour row at full size), goes out; `blank` for a row the
// decoder never reached.
void Deliver(RowSink& k, std::int32_t i, bool blank) {
  const std::int32_t t = FromTop(k, i);
  if (!k.sampled) {
    std::uint8_t* out = TargetRow(k, t);
    if (blank) {
      BlankRow(k, out, k.width);
    } else if (k.indexed) {
      ExpandTo24(k.indexRow, static_cast<std::uint32_t>(k.width), k.table, out);
    }
    return;
  }
  std::int32_t first = 0;
  std::int32_t last = 0;
  SamplingRows(k, t, &first, &last);
  if (first == last) {
    return;
  }
  std::uint8_t* out = TargetRow(k, first);
  if (blank) {
    BlankRow(k, out, k.target.width);
  } else if (k.indexed) {
    SampleRow(k, out, [&k](std::int32_t x) { return k.table.colour[k.indexRow[x]]; });
  } else {
    SampleRow(k, out, [&k](std::int32_t x) {
      const std::uint8_t* p = k.colourRow + 3 * static_cast<std::size_t>(x);
      return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16;
    });
  }
  // Every further row that samples the same source row is the same.
  const std::size_t bytes = 3 * static_cast<std::size_t>(k.target.width);
  for (std::int32_t y = first + 1; y < last; ++y) {
    std::memcpy(TargetRow(k, y), out, bytes);
  }
}

// Blank rows for every stored row below `row` not yet delivered.
void DeliverBlanksBefore(RowSink& k, std::int32_t row) {
  for (; k.nextRow < row; ++k.nextRow) {
    Deliver(k, k.nextRow, true);
  }
}

// The row of indices for a decoder to fill, all 0. A decoder that writes
// colours itself (PaletteRows) never asks for it, so it is first cleared
// here rather than before the decode.
std::uint8_t* HandOutIndexRow(RowSink& k) {
  if (k.indexRowFresh) {
    std::memset(k.indexRow, 0, static_cast<std::size_t>(k.width));
    k.indexRowFresh = false;
  }
  k.indexRowUsed = true;
  return k.indexRow;
}

bool Usable(const PixelTarget& t) {
  return t.rows != nullptr && t.width >= 1 && t.height >= 1 &&
         t.stride >= kPixelBytes * static_cast<std::size_t>(t.width) &&
         (t.format == PixelFormat::kBgr24 || t.format == PixelFormat::kRgb24);
}

bool Sampled(const DibHeader& dib, const PixelTarget& target) {
  return target.width != dib.width || target.height != dib.height;
}

}  // namespace

std::uint8_t* DestRowAddress(DecodeState& s, std::int32_t row) {
  RowSink& k = *s.sink;
  DeliverBlanksBefore(k, row);
  if (k.sampled) {
    std::int32_t first = 0;
    std::int32_t last = 0;
    SamplingRows(k, FromTop(k, row), &first, &last);
    if (first == last) {
      return nullptr;  // nothing samples it: the decoder only steps over it
    }
    return k.indexed ? HandOutIndexRow(k) : k.colourRow;
  }
  return k.indexed ? HandOutIndexRow(k) : TargetRow(k, FromTop(k, row));
}

const PaletteTable* PaletteRows(DecodeState& s) {
  RowSink& k = *s.sink;
  if (k.sampled || !k.indexed) {
    return nullptr;
  }
  k.indexed = false;  // from now on DestRowAddress gives the caller's rows
  return &k.table;
}

bool StraightRows(DecodeState& s, RowRun* run) {
  const RowSink& k = *s.sink;
  if (k.sampled || k.indexed || k.nextRow != 0) {
    return false;
  }
  const auto stride = static_cast<std::ptrdiff_t>(k.target.stride);
  // One row further down the picture is one stride further on in memory
  // when the target is top-down, one stride back when it is bottom-up.
  const std::ptrdiff_t down = k.target.order == RowOrder::kTopDown ? stride : -stride;
  run->first = TargetRow(k, FromTop(k, 0));
  run->step = k.topDown ? down : -down;
  return true;
}

void StraightRowsDone(DecodeState& s, std::int32_t rows) {
  RowSink& k = *s.sink;
  if (rows > k.nextRow) {
    k.nextRow = rows;
  }
}

void BlankPixels(DecodeState& s, std::uint8_t* d, std::uint32_t pixels) {
  const RowSink& k = *s.sink;
  if (k.indexed) {
    std::memset(d, 0, pixels);  // index 0
  } else {
    BlankRow(k, d, static_cast<std::int32_t>(pixels));
  }
}

void RowDone(DecodeState& s, std::int32_t row) {
  RowSink& k = *s.sink;
  if (row < k.nextRow) {
    return;  // already delivered
  }
  DeliverBlanksBefore(k, row);
  Deliver(k, row, false);
  k.nextRow = row + 1;
  if (k.indexRowUsed) {
    std::memset(k.indexRow, 0, static_cast<std::size_t>(k.width));
    k.indexRowUsed = false;
  }
}

std::size_t WorkBytes(const DibHeader& dib, const PixelTarget& target) {
  if (dib.width < 1 || dib.width >= kExtentLimit) {
    return 0;
  }
  const auto width = static_cast<std::size_t>(dib.width);
  if (dib.indexed) {
    return width;  // a row of indices
  }
  return Sampled(dib, target) ? kPixelBytes * width : 0;  // a row of colours
}

bool NormalizeDib(const DibHeader& dib, const PixelTarget& target, std::uint8_t* work,
                  std::size_t workBytes) {
  if (!Usable(target) || dib.width < 1 || dib.height < 1 || dib.width >= kExtentLimit ||
      dib.height >= kExtentLimit) {
    return false;
  }
  const std::size_t needed = WorkBytes(dib, target);
  if (needed > workBytes || (needed != 0 && work == nullptr)) {
    return false;
  }
  RowSink k;
  // Field by field: the caller has just written the target, and a copy of
  // the whole record would read its narrow stores back as wide loads.
  k.target.rows = target.rows;
  k.target.stride = target.stride;
  k.target.order = target.order;
  k.target.width = target.width;
  k.target.height = target.height;
  k.target.format = target.format;
  k.width = dib.width;
  k.height = dib.height;
  k.topDown = dib.topDown;
  k.indexed = dib.indexed;
  k.sampled = Sampled(dib, target);
  k.nextRow = 0;
  k.indexRowUsed = false;
  k.indexRowFresh = dib.indexed;
  // A narrow picture's row of indices stays in this frame, beside the
  // palette table it is looked up in; wider ones use the caller's work
  // memory.
  alignas(64) std::uint8_t narrowRow[kNarrowRow];
  k.indexRow = !dib.indexed ? nullptr : dib.width <= kNarrowRow ? narrowRow : work;
  k.colourRow = dib.indexed ? nullptr : work;
  if (k.indexed) {
    // A pixel of b bits names one of the first 2^b entries; no decoder
    // looks further into the table.
    CopyPaletteEntries(dib, target.format, 1u << dib.fields.biBitCount, &k.table);
  } else {
    k.table.colour[0] = 0;
  }
  if (const RowDecoder decode = DecoderFor(dib.layout)) {
    DecodeState s{};
    s.srcHeader = dib.header;
    s.srcCursor = dib.header + dib.pixelOffset;
    s.srcEnd = dib.end;
    s.width = dib.width;
    s.height = dib.height;
    s.redMask = dib.redMask;
    s.greenMask = dib.greenMask;
    s.blueMask = dib.blueMask;
    s.rgb = target.format == PixelFormat::kRgb24;
    s.sink = &k;
    decode(s);
  }
  DeliverBlanksBefore(k, dib.height);
  return true;
}

}  // namespace ebm
