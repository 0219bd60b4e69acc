// Palette expansion: a row of indices looked up in the palette table that
// CopyPalette makes, into blue, green, red (or red, green, blue, as the
// table was made) and nothing after them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ebm/ebm.h"
#include "ebm/internal/expand.h"
#include "ebm/internal/header.h"
#include "tests/support/emblem_builder.h"

using namespace ebm;

namespace {

using fixture::Bmp;
using fixture::Bytes;

// The record and table of a palette picture whose entry i is (i, 2i, 3i)
// as blue, green, red, with a reserved byte that is not 0.
struct Table {
  fixture::ExactBlock dib;
  DibHeader header{};
  PaletteTable table{};
};

std::unique_ptr<Table> MakeTable(int bits, std::uint32_t clrUsed, PixelFormat format = PixelFormat::kBgr24) {
  Bmp bmp;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.clrUsed = clrUsed;
  const std::uint32_t entries = clrUsed != 0 ? clrUsed : 1u << bits;
  for (std::uint32_t i = 0; i < entries; ++i) {
    bmp.palette.insert(bmp.palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                                           static_cast<std::uint8_t>(3 * i), 0xAA});
  }
  bmp.pixels = Bytes(4, 0);
  auto t = std::unique_ptr<Table>(new Table{fixture::ExactBlock(fixture::Dib(bmp))});
  EXPECT_EQ(ReadDibHeader(t->dib.data(), static_cast<std::uint32_t>(t->dib.size()), &t->header).kind,
            RefusalKind::kNone);
  CopyPalette(t->header, format, &t->table);
  return t;
}

// What index i should give with n usable entries.
Bytes Expected(const std::vector<std::uint8_t>& indices, std::uint32_t n) {
  Bytes out;
  for (const std::uint8_t i : indices) {
    const std::uint32_t e = i < n ? i : 0;
    const bool black = i >= n;
    out.push_back(black ? 0 : static_cast<std::uint8_t>(e));
    out.push_back(black ? 0 : static_cast<std::uint8_t>(2 * e));
    out.push_back(black ? 0 : static_cast<std::uint8_t>(3 * e));
  }
  return out;
}

TEST(ExpandTo24, LooksEveryIndexUpAndWritesNothingAfterTheRow) {
  struct Case {
    int bits;
    std::uint32_t clrUsed;
    std::uint32_t used;
  };
  // 2 entries (a 1-bit source), 16 (4-bit), 256 (8-bit), and 5 of 16.
  for (const Case c : {Case{1, 0, 2}, Case{4, 0, 16}, Case{8, 0, 256}, Case{4, 5, 5}}) {
    const auto t = MakeTable(c.bits, c.clrUsed);
    ASSERT_EQ(t->header.paletteUsed, c.used);
    // Every length up to 17 pixels: the four-pixel steps and the rest.
    for (std::uint32_t pixels = 0; pixels <= 17; ++pixels) {
      SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(pixels) + " pixels");
      std::vector<std::uint8_t> indices;
      for (std::uint32_t x = 0; x < pixels; ++x) {
        indices.push_back(static_cast<std::uint8_t>((x * 37 + 3) % 256));
      }
      Bytes out(3 * pixels + 8, 0xEE);
      ExpandTo24(indices.data(), pixels, t->table, out.data());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 3 * pixels), Expected(indices, c.used));
      EXPECT_EQ(Bytes(out.begin() + 3 * pixels, out.end()), Bytes(8, 0xEE));
    }
  }
}

TEST(ExpandTo24, IndicesBeyondThePaletteAreBlack) {
  // Two entries, indices up to 255: the lookup never leaves the palette.
  const auto t = MakeTable(8, 2);
  const std::uint8_t indices[4] = {1, 254, 255, 2};
  Bytes out(12, 0xEE);
  ExpandTo24(indices, 4, t->table, out.data());
  EXPECT_EQ(out, (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ExpandTo24, ReservedBytesNeverReachTheOutput) {
  const auto t = MakeTable(8, 0);
  for (std::uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(t->table.colour[i] >> 24, 0u) << i;
  }
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  Bytes out(3 * 256);
  ExpandTo24(all.data(), 256, t->table, out.data());
  EXPECT_EQ(out, Expected(all, 256));
}

TEST(ExpandTo24, ARedGreenBlueTableWritesRedFirst) {
  // Entry i is blue i, green 2i, red 3i; in red, green, blue order the
  // row reads 3i, 2i, i, and entries past the palette stay black.
  const auto t = MakeTable(8, 3, PixelFormat::kRgb24);
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t want = i < 3 ? i << 16 | (2 * i) << 8 | 3 * i : 0;
    EXPECT_EQ(t->table.colour[i], want) << i;
  }
  const std::uint8_t indices[4] = {2, 1, 7, 0};
  Bytes out(15, 0xEE);
  ExpandTo24(indices, 4, t->table, out.data());
  EXPECT_EQ(out, (Bytes{6, 4, 2, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE}));
}

}  // namespace

// A packed row of `bits` whose pixel x is (x * 5 + 3) mod 2^bits, and the
// row of indices it stands for.
struct PackedRow {
  Bytes bytes;
  std::vector<std::uint8_t> indices;
};

PackedRow MakePackedRow(std::uint32_t bits, std::uint32_t pixels, std::uint32_t seed) {
  PackedRow row;
  row.bytes.assign((pixels * bits + 7) / 8, 0);
  const std::uint32_t mask = (1u << bits) - 1u;
  for (std::uint32_t x = 0; x < pixels; ++x) {
    const std::uint32_t v = (x * 5 + 3 + seed) & mask;
    row.indices.push_back(static_cast<std::uint8_t>(v));
    const std::uint32_t at = x * bits;
    row.bytes[at / 8] = static_cast<std::uint8_t>(row.bytes[at / 8] | v << (8 - bits - at % 8));
  }
  return row;
}

TEST(ExpandPacked, EveryWidthLooksItsPixelsUpAndWritesNothingAfterTheRow) {
  // Widths 0 to 40: whole bytes and every tail of the last one, at 1, 2 and
  // 4 bits; each row alone, and rows of one picture made in one loop, one
  // after another in memory either way.
  for (const std::uint32_t bits : {1u, 2u, 4u}) {
    const auto t = MakeTable(static_cast<int>(bits), 0);
    PackedColours colours;
    MakePackedColours(t->table, bits, &colours);
    for (std::uint32_t pixels = 0; pixels <= 40; ++pixels) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(pixels) + " pixels");
      const PackedRow row = MakePackedRow(bits, pixels, 0);
      const Bytes want = Expected(row.indices, 1u << bits);
      Bytes out(3 * pixels + 16, 0xEE);
      switch (bits) {
        case 1: ExpandPackedTo24<1>(row.bytes.data(), pixels, colours, out.data()); break;
        case 2: ExpandPackedTo24<2>(row.bytes.data(), pixels, colours, out.data()); break;
        default: ExpandPackedTo24<4>(row.bytes.data(), pixels, colours, out.data()); break;
      }
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 3 * pixels), want);
      EXPECT_EQ(Bytes(out.begin() + 3 * pixels, out.end()), Bytes(16, 0xEE));

      // Three rows, 4-byte source rows padded, output rows one stride apart
      // with 5 guard bytes between them.
      const std::size_t srcStride = (row.bytes.size() + 3) & ~static_cast<std::size_t>(3);
      const std::size_t outStride = 3 * pixels + 5;
      Bytes src(3 * srcStride + 1, 0xA5);
      Bytes wantRows(3 * outStride, 0xEE);
      for (std::uint32_t r = 0; r < 3; ++r) {
        const PackedRow rr = MakePackedRow(bits, pixels, r);
        std::copy(rr.bytes.begin(), rr.bytes.end(), src.begin() + static_cast<std::ptrdiff_t>(r * srcStride));
        const Bytes w = Expected(rr.indices, 1u << bits);
        std::copy(w.begin(), w.end(), wantRows.begin() + static_cast<std::ptrdiff_t>(r * outStride));
      }
      for (const bool up : {false, true}) {
        Bytes rows(3 * outStride, 0xEE);
        // Stored row r at r * outStride, or from the end backwards.
        std::uint8_t* first = rows.data() + (up ? 2 * outStride : 0);
        const auto step = static_cast<std::ptrdiff_t>(up ? -static_cast<std::ptrdiff_t>(outStride)
                                                        : static_cast<std::ptrdiff_t>(outStride));
        switch (bits) {
          case 1: ExpandPackedRows<1>(src.data(), srcStride, first, step, 3, pixels, colours); break;
          case 2: ExpandPackedRows<2>(src.data(), srcStride, first, step, 3, pixels, colours); break;
          default: ExpandPackedRows<4>(src.data(), srcStride, first, step, 3, pixels, colours); break;
        }
        Bytes got(3 * outStride);
        for (std::uint32_t r = 0; r < 3; ++r) {
          const std::size_t at = up ? (2 - r) * outStride : r * outStride;
          std::copy(rows.begin() + static_cast<std::ptrdiff_t>(at),
                    rows.begin() + static_cast<std::ptrdiff_t>(at + outStride),
                    got.begin() + static_cast<std::ptrdiff_t>(r * outStride));
        }
        EXPECT_EQ(got, wantRows) << (up ? "rows backwards" : "rows forwards");
      }
    }
  }
}
