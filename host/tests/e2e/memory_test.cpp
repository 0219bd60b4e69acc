// End-to-end tests of the memory budget: an emblem larger than all of it,
// a budget that holds one conversion at a time, and the default budget
// under the process's own limits.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

TEST(Memory, AnEmblemLargerThanTheWholeBudgetFailsNamingItsSize) {
  Folder dir;
  const std::string huge = dir.Put("huge.ebm", Large8(9999, 9999));
  ASSERT_LT(fs::file_size(huge), 2000u);
  Result run = Spihost({"convert", "--memory", "64M", huge});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(huge + ": too large for the memory budget: it needs about 57"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("MiB to convert (9999 x 9999), more than the whole budget of 64 MiB (see --memory)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "huge.png"));

  // Scaled outputs count: 1000 x 1000 fits at scale 1, not as a BMP at scale 8.
  const std::string big = dir.Put("big.ebm", Large8(1000, 1000));
  run = Spihost({"convert", "--memory", "64M", "--format", "bmp", big});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadBmpFile(dir / "big.bmp").width, 1000);
  run = Spihost({"convert", "--memory", "64M", "--format", "bmp", "--scale", "8", big});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("to convert (1000 x 1000, at scale 8), more than the whole budget"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBmpFile(dir / "big.bmp").width, 1000);  // the earlier output stays
}

TEST(Memory, ABudgetThatHoldsOneJobAtATimeStillConvertsAll) {
  Folder dir;
  for (int i = 0; i < 6; ++i) dir.Put("in/e" + std::to_string(i) + ".ebm", Large8(2000, 2000));
  const Result run = Spihost({"convert", "-j", "6", "--memory", "40M", dir / "in", "-o", dir / "out"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("converted 6 of 6"), std::string::npos) << run.err;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadPngFile(dir / ("out/e" + std::to_string(i) + ".png")).width, 2000);
}

// The default budget is half of what the process may use, and a limit on
// its address space or its data (ulimit -v) bounds that. Under 1.2 GB of
// address space (ulimit -v 1200000), four 9999 x 9999 emblems (some 575 MiB each to convert)
// at four workers are converted one at a time, not three of them left
// out of memory; under 1 GiB of data the budget is 512 MiB, and such an
// emblem fails at once, naming it.
TEST(Memory, TheDefaultBudgetKeepsWithinTheProcesssLimits) {
  if (SanitizedSpihost()) GTEST_SKIP() << "a sanitized spihost cannot start under a limit on its address space";
  Folder dir;
  for (int i = 0; i < 4; ++i) dir.Put("in/huge" + std::to_string(i) + ".ebm", Large8(9999, 9999));
  Result run = Spihost({"convert", "-j", "4", "--format", "bmp", dir / "in", "-o", dir / "out/"},
                       Launch().Limited(RLIMIT_AS, rlim_t{1200000} << 10));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("converted 4 of 4"), std::string::npos) << run.err;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fs::file_size(dir / ("out/huge" + std::to_string(i) + ".bmp")), 54u + 30000ull * 9999u) << i;
  }

  const std::string huge = dir / "in/huge0.ebm";
  const std::string small = dir.Put("small.ebm", Distinct24());
  run = Spihost({"convert", "-j", "4", huge, small, "-o", dir / "data/"}, Launch().Limited(RLIMIT_DATA, rlim_t{1} << 30));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(huge + ": too large for the memory budget: it needs about 57"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("more than the whole budget of 512 MiB (see --memory)"), std::string::npos) << run.err;
  ExpectPicture(ReadPngFile(dir / "data/small.png"), 24, 24, Distinct);
}
}  // namespace
}  // namespace e2e
