// The builder's named fixture sets and its run-length encoder, through the
// module: every entry of a set gives the result it is listed with and
// passes the checks of the fuzz target fuzz_exports; every encoded picture
// decodes to the rows it was encoded from. The host-check and the fuzz
// seeds are written from these sets, so a set whose entries missed their
// purpose would weaken both.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/harness.h"
#include "plugin/result_codes.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bytes;
using fixture::NamedEmblem;

using Set = fixture::FixtureSet;

class FixtureSets : public ::testing::TestWithParam<Set> {};

TEST_P(FixtureSets, EveryEntryGivesItsResultAndPassesTheFuzzChecks) {
  std::set<std::string> names;
  for (const NamedEmblem& n : GetParam().make()) {
    SCOPED_TRACE(n.name);
    EXPECT_TRUE(names.insert(n.name).second) << "named twice";
    EXPECT_EQ(n.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos);
    EXPECT_EQ(fixture::DecodeMemory(n.emblem).result, n.result);
    Bytes emblem = n.emblem;
    emblem.reserve(1);  // data() is not null for an empty emblem either
    EXPECT_EQ(harness::RunExports(emblem.data(), emblem.size()), "");
  }
  EXPECT_GE(names.size(), 7u);
}

TEST(FixtureSets, NamesAreUniqueAmongAllSets) {
  std::set<std::string> names;
  for (const NamedEmblem& n : fixture::AllEmblems()) {
    EXPECT_TRUE(names.insert(n.name).second) << n.name;
  }
}

TEST(FixtureSets, AFileGivesWhatMemoryGivesWhereTheSetSaysSo) {
  for (const NamedEmblem& n : fixture::AllEmblems(/*fromFiles=*/true)) {
    const fixture::TempFile file(n.emblem);
    EXPECT_EQ(fixture::DecodeFile(file.path()).result, n.result) << n.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, FixtureSets, ::testing::ValuesIn(fixture::AllSets()),
                         [](const ::testing::TestParamInfo<Set>& info) { return std::string(info.param.name); });

TEST(FixtureSets, TogetherTheyGiveEveryResultAnEmblemCanGive) {
  std::set<int> results;
  for (const Set& set : fixture::AllSets()) {
    for (const NamedEmblem& n : set.make()) {
      results.insert(n.result);
    }
  }
  EXPECT_EQ(results, (std::set<int>{kResultSuccess, kResultUnknownFormat, kResultBrokenData}));
}

// Rows with a run longer than one code holds, a stretch without a repeat
// and short runs, in both row orders, through both ways of coding.
using EncodeCase = std::tuple<fixture::RunLength, fixture::RunLengthCodes, int>;

class EncodedPictures : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodedPictures, DecodeToTheRowsTheyWereEncodedFrom) {
  const auto [kind, codes, height] = GetParam();
  const int bits = fixture::BitCountOf(kind);
  const int width = 300;
  const int rows = height < 0 ? -height : height;
  std::vector<std::vector<int>> indices;
  for (int r = 0; r < rows; ++r) {
    std::vector<int> row;
    for (int x = 0; x < width; ++x) {
      // 270 pixels of one index, then 15 without a repeat, then runs of 3.
      const int index = x < 270 ? r : x < 285 ? x + r : x / 3 + r;
      row.push_back(index % (1 << bits));
    }
    indices.push_back(row);
  }
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < 1 << bits; ++i) {
    colours.push_back((0x102030u + 0x030507u * static_cast<std::uint32_t>(i)) & 0xFFFFFFu);
  }
  fixture::Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = static_cast<std::uint16_t>(bits);
  bmp.compression = fixture::CompressionOf(kind);
  bmp.palette = fixture::Palette(colours);
  bmp.pixels = fixture::EncodeRunLength(kind, indices, codes);
  bmp.sizeImage = static_cast<std::uint32_t>(bmp.pixels.size());

  const fixture::Picture p = fixture::DecodeMemory(fixture::Emblem(bmp));
  ASSERT_EQ(p.result, kResultSuccess);
  for (int stored = 0; stored < rows; ++stored) {
    const int fromBottom = height < 0 ? rows - 1 - stored : stored;
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(p.At(x, fromBottom), colours[static_cast<std::size_t>(indices[static_cast<std::size_t>(stored)][static_cast<std::size_t>(x)])])
          << "x " << x << " stored row " << stored;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    KindsCodesOrders, EncodedPictures,
    ::testing::Combine(::testing::Values(fixture::RunLength::kRle8, fixture::RunLength::kRle4,
                                         fixture::RunLength::kRle1),
                       ::testing::Values(fixture::RunLengthCodes::kRunsOnly,
                                         fixture::RunLengthCodes::kRunsAndAbsolute),
                       ::testing::Values(4, -4)));

}  // namespace
