// Sampled decodes: for every emblem that decodes (each fixture of the
// builder's named sets, each data file and each sample), the picture the
// core writes at another size is nearest-neighbour sampling of the full
// decode, pixel for pixel: target pixel (x, y) from the top left is source
// pixel ((2x + 1) W / 2w, (2y + 1) H / 2h), rounded down. Sizes go down and
// up, in both row orders, at a stride longer than the row whose padding
// must keep the canary it was filled with; each target is filled with two
// canaries in turn, so that a pixel the core does not write shows. A full
// decode into memory that starts non-zero gives the pixels of one into
// zeroed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ebm/ebm.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using ebm::RowOrder;
using fixture::Bytes;
using fixture::OpenedEmblem;
using fixture::Rows24;

struct Source {
  std::string name;  // a test name: letters, digits and '_'
  Bytes emblem;

  friend void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }
};

std::string TestName(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

std::vector<Source> Fixtures() {
  std::vector<Source> out;
  for (const fixture::FixtureSet& set : fixture::AllSets()) {
    for (fixture::NamedEmblem& n : set.make()) {
      if (n.result == kResultSuccess) {
        out.push_back({TestName(std::string(set.name) + "_" + n.name), std::move(n.emblem)});
      }
    }
  }
  return out;
}

// The emblems below `dir` that open; `prefix` starts their names.
std::vector<Source> FilesThatOpen(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<Source> out;
  for (const std::filesystem::path& path : fixture::EmblemsBelow(dir)) {
    Bytes emblem = fixture::ReadFileBytes(path.string());
    if (OpenedEmblem(emblem).ok()) {
      const std::string relative = std::filesystem::relative(path, dir).generic_string();
      out.push_back({TestName(prefix + relative.substr(0, relative.size() - 4)), std::move(emblem)});
    }
  }
  return out;
}

const std::filesystem::path kData = DADAZAVA_TEST_DATA_DIR;
const std::filesystem::path kSamples = DADAZAVA_SAMPLES_DIR;

std::vector<Source> AllSources() {
  std::vector<Source> all = Fixtures();
  for (Source& s : FilesThatOpen(kData, "data_")) {
    all.push_back(std::move(s));
  }
  for (Source& s : FilesThatOpen(kSamples, "sample_")) {
    all.push_back(std::move(s));
  }
  return all;
}

// The source column (or row) that target column x of `target` samples
// from `source`, worked out here from its definition.
int Nearest(int x, int target, int source) {
  return static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * source / (2 * static_cast<std::int64_t>(target)));
}

struct Size {
  int width;
  int height;
};

// Down and up from a picture of w x h: a single pixel, a small odd size,
// half, the same, twice, a thumbnail, and two sizes that go down one way
// and up the other.
std::vector<Size> SizesFor(int w, int h) {
  return {{1, 1},
          {7, 5},
          {std::max(1, w / 2), std::max(1, h / 2)},
          {w, h},
          {2 * w, 2 * h},
          {128, 128},
          {std::max(1, w / 3), 2 * h + 1},
          {2 * w + 1, std::max(1, h / 3)}};
}

// The first way in which `got` is not `full` sampled to its size: a pixel
// that is not its source pixel, or a padding byte that lost its canary.
std::string Mismatch(const Rows24& full, const Rows24& got, std::uint8_t canary) {
  std::ostringstream out;
  for (int y = 0; y < got.height; ++y) {
    const int sy = Nearest(y, got.height, full.height);
    for (int x = 0; x < got.width; ++x) {
      const int sx = Nearest(x, got.width, full.width);
      if (got.FromTop(x, y) != full.FromTop(sx, sy)) {
        out << "pixel (" << x << ", " << y << ") from the top is " << std::hex << got.FromTop(x, y)
            << ", not source pixel " << std::dec << "(" << sx << ", " << sy << ") " << std::hex
            << full.FromTop(sx, sy);
        return out.str();
      }
    }
    const std::size_t rowStart = got.OffsetFromTop(0, y);
    for (std::size_t at = rowStart + 3 * static_cast<std::size_t>(got.width); at < rowStart + got.stride; ++at) {
      if (got.bytes[at] != canary) {
        out << "padding byte " << at - rowStart << " of row " << y << " from the top was written";
        return out.str();
      }
    }
  }
  return "";
}

class Sampled : public ::testing::TestWithParam<Source> {};

TEST_P(Sampled, IsNearestNeighbourSamplingOfTheFullDecode) {
  const OpenedEmblem opened(GetParam().emblem);
  ASSERT_TRUE(opened.ok()) << fixture::WordsOf(opened.refusal()) << opened.disagreement();
  const Rows24 full = opened.Full();
  for (const Size size : SizesFor(full.width, full.height)) {
    for (const RowOrder order : {RowOrder::kBottomUp, RowOrder::kTopDown}) {
      for (const std::uint8_t canary : {std::uint8_t{0xA5}, std::uint8_t{0x5A}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                     (order == RowOrder::kBottomUp ? " bottom-up" : " top-down"));
        // Five bytes of padding: the rows start at odd offsets too.
        Rows24 got = fixture::MakeRows(size.width, size.height, order, 3 * static_cast<std::size_t>(size.width) + 5,
                                       canary);
        ASSERT_TRUE(opened.DecodeInto(got));
        ASSERT_EQ(Mismatch(full, got, canary), "");
      }
    }
  }
}

TEST_P(Sampled, FullDecodeWritesEveryPixel) {
  const OpenedEmblem opened(GetParam().emblem);
  ASSERT_TRUE(opened.ok());
  const Rows24 zeroed = opened.Full();
  for (const std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0xA5}}) {
    Rows24 dirty = fixture::MakeRows(zeroed.width, zeroed.height, RowOrder::kBottomUp, 0, fill);
    ASSERT_TRUE(opened.DecodeInto(dirty));
    for (int y = 0; y < zeroed.height; ++y) {
      for (int x = 0; x < zeroed.width; ++x) {
        ASSERT_EQ(dirty.FromTop(x, y), zeroed.FromTop(x, y)) << "pixel (" << x << ", " << y << "), fill " << +fill;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Emblems, Sampled, ::testing::ValuesIn(AllSources()),
                         [](const ::testing::TestParamInfo<Source>& info) { return info.param.name; });

TEST(SampledSources, TakeEveryFixtureThatDecodesAndTheFilesThatOpen) {
  std::size_t decoding = 0;
  for (const fixture::NamedEmblem& n : fixture::AllEmblems()) {
    decoding += n.result == kResultSuccess ? 1 : 0;
  }
  EXPECT_EQ(Fixtures().size(), decoding);
  // Every sample decodes; so do most of the small suite and some of the large.
  EXPECT_EQ(FilesThatOpen(kSamples, "").size(), fixture::EmblemsBelow(kSamples).size());
  EXPECT_GE(fixture::EmblemsBelow(kSamples).size(), 9u);
  EXPECT_GE(FilesThatOpen(kData, "").size(), 60u);
}

}  // namespace
