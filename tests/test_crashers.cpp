// Every input that once broke a rule or made a sanitizer report under a fuzz
// target, kept in tests/crashers/<target>/ as the smallest input that showed
// it, and every input of the kept corpora (fuzz/corpus/<target>/), replayed
// through exactly the checks of that target (fuzz/harness.h). Under the
// asan preset a memory fault on one of them fails the run as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tests/support/files.h"
#include "winapi/portable_seam.h"

namespace {

// The targets of fuzz/targets.txt, as the build passes them: "a,b,c".
std::vector<std::string> Targets() {
  std::vector<std::string> names;
  std::string list = DADAZAVA_FUZZ_TARGETS;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    if (end > at) {
      names.push_back(list.substr(at, end - at));
    }
    at = end + 1;
  }
  return names;
}

TEST(Crashers, EveryFuzzTargetHasItsChecks) {
  ASSERT_FALSE(Targets().empty());
  for (const std::string& name : Targets()) {
    EXPECT_NE(harness::RunnerFor(name), nullptr) << name;
  }
}

std::filesystem::path CrasherDir() {
  return std::filesystem::path(__FILE__).parent_path() / "crashers";
}

// The kept corpora of fuzz/corpus/<target>/ (scripts/fuzz-merge.sh).
std::filesystem::path CorpusDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
}

// Every file in <dir>/<target>/ through the checks of that target; the
// number replayed.
std::size_t ReplayAll(const std::filesystem::path& root) {
  std::size_t replayed = 0;
  // The checks count the blocks GetPicture hands over: the counters of the
  // portable layer run only once asked for.
  PortableResetAllocations();
  for (const std::string& name : Targets()) {
    const harness::Runner run = harness::RunnerFor(name);
    EXPECT_NE(run, nullptr) << name;
    const std::filesystem::path dir = root / name;
    if (run == nullptr || !std::filesystem::is_directory(dir)) {
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) {
        continue;
      }
      fixture::Bytes bytes = fixture::ReadFileBytes(entry.path().string());
      bytes.reserve(1);  // data() is not null for an empty input either
      EXPECT_EQ(run(bytes.data(), bytes.size()), "") << entry.path();
      ++replayed;
    }
  }
  return replayed;
}

TEST(Crashers, EveryKeptInputPassesTheChecksOfItsTarget) {
  if (ReplayAll(CrasherDir()) == 0) {
    GTEST_SKIP() << "no kept inputs in " << CrasherDir();
  }
}

// The kept corpora hold what fuzzing reached beyond the seeds: every input
// of them passes its target's checks here too, without the sanitizers of
// the fuzz build (and with them under the asan preset).
TEST(Crashers, EveryKeptCorpusInputPassesTheChecksOfItsTarget) {
  if (ReplayAll(CorpusDir()) == 0) {
    GTEST_SKIP() << "no kept corpora in " << CorpusDir();
  }
}

}  // namespace
