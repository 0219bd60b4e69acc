// The named fixture sets. Their bytes are fixed: the host-check's fixtures
// and the fuzz seeds are written from them, so an entry is added rather
// than changed.
#include "tests/support/fixture_sets.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>

#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace fixture {

namespace {

// ------------------------------------------------ pictures of the sets

std::vector<std::uint32_t> ScatterColours(int count, std::uint32_t seed) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(Scatter(i, 7, seed) & 0xFFFFFF);
  }
  return out;
}

// Scatter pixels, and a palette of the depth's full size drawn from the
// same hash.
Bmp ScatterPicture(int width, int height, int bitCount, std::uint32_t seed) {
  Bytes palette;
  if (bitCount <= 8) {
    palette = Palette(ScatterColours(1 << bitCount, seed));
  }
  return PlainPicture(width, height, bitCount, std::move(palette),
                      [seed](int x, int row) { return Scatter(x, row, seed); });
}

std::vector<std::uint32_t> GradientColours(int count) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(Gradient(i, 7));
  }
  return out;
}

// Gradient colours, or at 8 bits and less indices hashed from them; a
// palette of `colours` entries (with biClrUsed saying so), or of the
// depth's full size when `colours` is -1. The reserved byte of each entry
// is set.
Bmp GradientPicture(int width, int height, int bits, std::uint32_t compression = 0,
                    int colours = -1) {
  Bytes palette;
  std::uint32_t clrUsed = 0;
  if (bits <= 8) {
    palette = Palette(GradientColours(colours < 0 ? 1 << bits : colours), 0x11);
    clrUsed = colours < 0 ? 0 : static_cast<std::uint32_t>(colours);
  }
  Bmp bmp = PlainPicture(width, height, bits, std::move(palette), [bits](int x, int r) {
    return bits == 24 ? Gradient(x, r) : Gradient(x, r) * 2654435761u;
  });
  bmp.compression = compression;
  bmp.clrUsed = clrUsed;
  return bmp;
}

// A gradient picture whose pixel data is `stream`, with a biSizeImage
// that covers it.
Bmp StreamPicture(int width, int height, int bits, std::uint32_t compression, Bytes stream,
                  int colours = -1) {
  Bmp bmp = GradientPicture(width, height, bits, compression, colours);
  bmp.pixels = std::move(stream);
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());
  return bmp;
}

Bmp WithMasks(Bmp bmp, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  bmp.compression = 3;
  bmp.masks = Masks(red, green, blue);
  return bmp;
}

NamedEmblem Decoded(std::string name, const Bmp& bmp) {
  return {std::move(name), Emblem(bmp), kResultSuccess};
}

NamedEmblem Refused(std::string name, const Bmp& bmp) {
  return {std::move(name), Emblem(bmp), kResultBrokenData};
}

}  // namespace

// ------------------------------------------------------------- the sets

std::vector<NamedEmblem> EveryLayout() {
  std::vector<NamedEmblem> out;
  struct Case {
    const char* name;
    int width, height, bitCount;  // height negative: top-down
  };
  const Case plain[] = {
      {"plain1-24x24", 24, 24, 1},   {"plain1-13x7-topdown", 13, -7, 1},
      {"plain4-24x24", 24, 24, 4},   {"plain4-5x3", 5, 3, 4},
      {"plain8-24x24", 24, 24, 8},   {"plain8-7x9-topdown", 7, -9, 8},
      {"plain16-24x24", 24, 24, 16}, {"plain16-5x4-topdown", 5, -4, 16},
      {"plain24-24x24", 24, 24, 24}, {"plain24-5x3", 5, 3, 24},
      {"plain24-1x1", 1, 1, 24},     {"plain24-9x2-topdown", 9, -2, 24},
      {"plain32-24x24", 24, 24, 32}, {"plain32-3x5-topdown", 3, -5, 32},
  };
  std::uint32_t seed = 1;
  for (const Case& c : plain) {
    out.push_back(Decoded(c.name, ScatterPicture(c.width, c.height, c.bitCount, seed++)));
  }

  {
    Bmp b = ScatterPicture(11, 6, 16, 31);
    b.compression = 3;
    b.masks = Masks(0xF800, 0x07E0, 0x001F);
    out.push_back(Decoded("bitfields16-565", b));
    b.masks = Masks(0x7C00, 0x03E0, 0x001F);
    out.push_back(Decoded("bitfields16-555", b));
    b.masks = Masks(0x0F00, 0x00F0, 0x000F);
    out.push_back(Decoded("bitfields16-444", b));
    b.masks = {};
    b.compression = 0x35363552;  // "R565"
    out.push_back(Decoded("r565-11x6", b));
  }
  {
    Bmp b = ScatterPicture(7, -5, 32, 41);
    b.compression = 3;
    b.masks = Masks(0x00FF0000, 0x0000FF00, 0x000000FF);
    out.push_back(Decoded("bitfields32-888", b));
    b.masks = Masks(0x3FF00000, 0x000FFC00, 0x000003FF);
    out.push_back(Decoded("bitfields32-101010", b));
  }

  // Run-length streams written byte by byte; biSizeImage counts them, as
  // the extent test needs.
  {
    Bmp b;
    b.width = 9;
    b.height = 4;
    b.bitCount = 8;
    b.compression = 1;
    b.palette = Palette(ScatterColours(6, 51));
    b.clrUsed = 6;
    b.pixels = {
        0x04, 0x01, 0x05, 0x02, 0x00, 0x00,              // row 0: runs, end of line
        0x00, 0x03, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00,  // row 1: odd absolute run
        0x00, 0x02, 0x02, 0x01, 0x03, 0x05,              // delta, then a run
        0x00, 0x01,                                      // end of picture
    };
    b.sizeImage = static_cast<std::uint32_t>(b.pixels.size());
    out.push_back(Decoded("rle8-9x4", b));
    b.height = -4;
    out.push_back(Decoded("rle8-9x4-topdown", b));
  }
  {
    Bmp b;
    b.width = 10;
    b.height = 3;
    b.bitCount = 4;
    b.compression = 2;
    b.palette = Palette(ScatterColours(16, 61));
    b.pixels = {
        0x05, 0x12, 0x05, 0x34, 0x00, 0x00,        // row 0: alternating nibbles
        0x00, 0x05, 0x56, 0x78, 0x90, 0x00, 0x00,  // row 1: absolute run of 5
        0x0A, 0xEF, 0x00, 0x01,                    // row 2, end of picture
    };
    b.sizeImage = static_cast<std::uint32_t>(b.pixels.size());
    out.push_back(Decoded("rle4-10x3", b));
  }
  {
    Bmp b;
    b.width = 12;
    b.height = 3;
    b.bitCount = 1;
    b.compression = 2;
    b.palette = Palette({0x102030, 0xF0E0D0});
    b.pixels = {
        0x06, 0x10, 0xFF, 0x06, 0x01, 0x00, 0x00,        // row 0: runs around a lone 255
        0x00, 0x03, 0x11, 0x10, 0x05, 0x11, 0x00, 0x00,  // row 1: absolute run of 3
        0x0C, 0x11, 0x00, 0x00,                          // row 2 ends the picture
    };
    b.sizeImage = static_cast<std::uint32_t>(b.pixels.size());
    out.push_back(Decoded("rle1-12x3", b));
  }
  return out;
}

std::vector<NamedEmblem> ContainerEdges() {
  std::vector<NamedEmblem> out;
  const Bmp b = ScatterPicture(24, 24, 24, 71);
  const Bytes file = BmpFile(b);
  // An inflated BMP of exactly 10000 bytes decodes; one byte more does not.
  Bytes fit = file;
  fit.resize(10000, 0);
  out.push_back({"inflated-10000", Compress(fit), kResultSuccess});
  Bytes over = file;
  over.resize(10001, 0);
  out.push_back({"inflated-10001", Compress(over), kResultBrokenData});

  const Bytes emblem = Emblem(b);
  Bytes adler = emblem;
  adler.back() ^= 0x01;
  out.push_back({"bad-adler", adler, kResultBrokenData});
  const Bytes cut(emblem.begin(), emblem.begin() + static_cast<std::ptrdiff_t>(emblem.size() / 2));
  out.push_back({"cut-stream", cut, kResultBrokenData});
  Bytes other = emblem;
  other[1] = 0xDA;  // a valid zlib header, but not the emblem signature
  out.push_back({"signature-78da", other, kResultUnknownFormat});
  Bytes trailing = emblem;
  trailing.insert(trailing.end(), 500, 0x5A);
  out.push_back({"trailing-bytes", trailing, kResultSuccess});
  Bytes zeroHeader = file;
  std::fill(zeroHeader.begin(), zeroHeader.begin() + 14, 0);
  out.push_back({"zero-file-header", Compress(zeroHeader), kResultSuccess});
  out.push_back({"three-bytes", Bytes{0x78, 0x9C, 0x00}, kResultBrokenData});
  out.push_back({"not-zlib", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0}, kResultUnknownFormat});

  Bmp planes = ScatterPicture(24, 24, 24, 72);
  planes.planes = 2;
  out.push_back(Refused("refused-planes", planes));
  return out;
}

std::vector<NamedEmblem> DecoderEdges() {
  std::vector<NamedEmblem> out;
  for (int bits : {1, 2, 4, 8, 16, 24, 32}) {
    const std::string depth = "plain" + std::to_string(bits);
    out.push_back(Decoded(depth + "_24x24", GradientPicture(24, 24, bits)));
    out.push_back(Decoded(depth + "_5x3", GradientPicture(5, 3, bits)));
    out.push_back(Decoded(depth + "_topdown_3x-2", GradientPicture(3, -2, bits)));
  }
  out.push_back(Decoded("pal1_clr1", GradientPicture(10, 3, 1, 0, 1)));
  out.push_back(Decoded("pal4_clr5", GradientPicture(3, 2, 4, 0, 5)));
  out.push_back(Decoded("pal8_clr16", GradientPicture(7, 2, 8, 0, 16)));
  out.push_back(Decoded("pal8_clr300", GradientPicture(4, 2, 8, 0, 300)));
  out.push_back(Decoded("pal8_clr256", GradientPicture(4, 2, 8, 0, 256)));

  // Run-length streams with every code: runs, end of line, delta, absolute
  // runs (odd and even), end of picture.
  out.push_back(Decoded("rle8", StreamPicture(8, 4, 8, 1,
                                              {4, 1, 10, 7, 0, 0,           // runs, cut at the width
                                               0, 3, 1, 2, 3, 0, 0, 0,      // absolute run of 3, pad
                                               0, 2, 5, 1,                  // delta
                                               2, 9, 0, 0,                  // run, end of line
                                               0, 4, 5, 6, 7, 8, 0, 1})));  // absolute run of 4, end
  out.push_back(Decoded("rle8_topdown", StreamPicture(8, -3, 8, 1, {3, 4, 0, 0, 0, 2, 1, 5, 2, 6, 0, 1})));
  out.push_back(Decoded("rle8_unterminated", StreamPicture(6, 3, 8, 1, {2, 1, 0, 3, 9, 8, 7})));
  out.push_back(Decoded("rle8_delta_past_end", StreamPicture(4, 3, 8, 1, {1, 1, 0, 2, 1, 5, 1, 2, 0, 1})));
  out.push_back(Decoded("rle4", StreamPicture(8, 4, 4, 2,
                                              {3, 0x12, 0, 5, 0x12, 0x34, 0x50, 0,  // run, absolute 5, pad
                                               0, 0, 0, 2, 2, 1, 4, 0xAB, 0, 0,     // eol, delta, run, eol
                                               0, 3, 0xCD, 0xE0, 0, 1},             // absolute 3, end
                                              13)));
  out.push_back(Decoded("rle4_delta_past_end", StreamPicture(4, 3, 4, 2, {0, 2, 1, 9, 2, 0x77, 0, 0}, 16)));
  out.push_back(Decoded("rle1", StreamPicture(4, 4, 1, 2,
                                              {255, 255, 2, 0x01, 0, 0,        // lone 255s, run, eol
                                               254, 0x10, 0, 0,                // long run
                                               0, 1, 0x30, 0,                  // absolute 1, not end
                                               0, 0, 0, 2, 0x23, 0, 0, 0})));  // absolute 2, not delta
  // A 9999 x 9999 picture is legitimate too, but each decode of it takes
  // seconds under the sanitizers; the fuzzer reaches the limits from these.
  out.push_back(Decoded("rle8_9999x1", StreamPicture(9999, 1, 8, 1, {255, 3, 255, 4, 0, 1})));
  out.push_back(Decoded("rle4_1x9999", StreamPicture(1, -9999, 4, 2, {1, 0x50, 0, 0, 1, 0x60, 0, 1})));

  // Direct colour: fixed layouts and masks.
  out.push_back(Decoded("rgb16_r565", GradientPicture(3, 2, 16, 0x35363552)));
  out.push_back(Decoded("rgb16_bf555", WithMasks(GradientPicture(3, 2, 16), 0x7C00, 0x03E0, 0x001F)));
  out.push_back(Decoded("rgb16_bf565", WithMasks(GradientPicture(4, 3, 16), 0xF800, 0x07E0, 0x001F)));
  out.push_back(Decoded("rgb16_bf_odd", WithMasks(GradientPicture(2, 2, 16), 0x1, 0xFFFF, 0x10000)));
  out.push_back(Decoded("rgb16_bf_zero", WithMasks(GradientPicture(2, 1, 16), 0, 0x0FF0, 0xF)));
  out.push_back(Decoded("rgb32_bf888", WithMasks(GradientPicture(3, 2, 32), 0xFF0000, 0xFF00, 0xFF)));
  out.push_back(Decoded("rgb32_bf10", WithMasks(GradientPicture(2, 2, 32), 0x3FF00000, 0xFFC00, 0x3FF)));
  out.push_back(Decoded("rgb32_bf_top", WithMasks(GradientPicture(2, 2, 32), 0xFF000000, 0x80000000, 0xF)));
  out.push_back(Decoded("rgb32_r565", GradientPicture(2, 2, 32, 0x35363552)));
  // Compressions that the depth does not handle: the picture stays black.
  out.push_back(Decoded("rgb24_bitfields", WithMasks(GradientPicture(5, 2, 24), 0xFF0000, 0xFF00, 0xFF)));
  out.push_back(Decoded("rgb24_rle8", GradientPicture(5, 2, 24, 1)));
  out.push_back(Decoded("pal8_rle4", GradientPicture(5, 2, 8, 2)));
  out.push_back(Decoded("pal4_rle8", GradientPicture(5, 2, 4, 1)));
  out.push_back(Decoded("pal8_bitfields", WithMasks(GradientPicture(4, 2, 8), 1, 2, 3)));

  // Declared sizes that do not cover what the rows need.
  for (const auto& [name, width, height, bits, size] :
       {std::tuple{"rgb24_short_sizeimage", 4, 4, 24, 12}, std::tuple{"pal8_short_sizeimage", 9, 5, 8, 10},
        std::tuple{"rgb16_short_sizeimage", 3, 3, 16, 6}}) {
    Bmp cut = GradientPicture(width, height, bits);
    cut.pixels.resize(static_cast<std::size_t>(size));
    cut.sizeImage = static_cast<std::uint32_t>(size);
    out.push_back(Decoded(name, cut));
  }
  // Headers just outside the accepted subset.
  {
    Bmp v4 = GradientPicture(2, 2, 24);
    v4.infoSize = 108;
    out.push_back(Refused("rgb24_v4_header", v4));
    Bmp planes = GradientPicture(2, 2, 24);
    planes.planes = 2;
    out.push_back(Refused("rgb24_planes2", planes));
    Bmp huge = GradientPicture(2, 2, 8);
    huge.clrUsed = 0x80000000u;
    out.push_back(Refused("pal8_clr_huge", huge));
    Bmp wide = GradientPicture(1, 1, 24);
    wide.width = 10000;
    out.push_back(Refused("rgb24_width10000", wide));
  }
  return out;
}

std::vector<NamedEmblem> SourceEdges() {
  const Bytes emblem = Emblem(GradientPicture(3, 3, 8));
  std::vector<NamedEmblem> out;
  out.push_back({"signature_only", Bytes{0x78, 0x9C}, kResultUnknownFormat});
  out.push_back({"signature_and_zero", Bytes{0x78, 0x9C, 0x00}, kResultBrokenData});
  out.push_back({"empty", Bytes{}, kResultUnknownFormat});
  Bytes trailing = emblem;
  trailing.insert(trailing.end(), 64, 0xEE);
  out.push_back({"trailing_bytes", trailing, kResultSuccess});
  Bytes other = emblem;
  other[1] = 0xDA;  // a valid zlib header, but not the emblem signature
  out.push_back({"header_78da", other, kResultUnknownFormat});
  Bytes adler = emblem;
  adler.back() ^= 1;
  out.push_back({"bad_adler", adler, kResultBrokenData});
  Bytes cut = emblem;
  cut.resize(cut.size() / 2);
  out.push_back({"cut_stream", cut, kResultBrokenData});
  return out;
}

const std::vector<FixtureSet>& AllSets() {
  static const std::vector<FixtureSet> sets = {{"EveryLayout", EveryLayout, true},
                                               {"ContainerEdges", ContainerEdges, true},
                                               {"DecoderEdges", DecoderEdges, true},
                                               {"SourceEdges", SourceEdges, false}};
  return sets;
}

std::vector<NamedEmblem> AllEmblems(bool fromFiles) {
  std::vector<NamedEmblem> all;
  for (const FixtureSet& set : AllSets()) {
    if (fromFiles && !set.sameFromAFile) {
      continue;
    }
    for (NamedEmblem& n : set.make()) {
      all.push_back(std::move(n));
    }
  }
  return all;
}

}  // namespace fixture
