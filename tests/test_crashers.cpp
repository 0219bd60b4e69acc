// Every input that once broke a rule or made a sanitizer report under a fuzz
// target, kept in tests/crashers/<target>/ as the smallest input that showed
// it, replayed through exactly the checks of that target (fuzz/harness.h).
// Under the asan preset a memory fault on one of them fails the run as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

using Runner = std::string (*)(const std::uint8_t*, std::size_t);

struct Target {
  const char* name;
  Runner run;
};

const Target kTargets[] = {
    {"fuzz_dib", harness::RunDib},
    {"fuzz_picture", harness::RunPicture},
    {"fuzz_exports", harness::RunExports},
    {"fuzz_plugin_info", harness::RunPluginInfo},
};

std::filesystem::path CrasherDir() {
  return std::filesystem::path(__FILE__).parent_path() / "crashers";
}

TEST(Crashers, EveryKeptInputPassesTheChecksOfItsTarget) {
  std::size_t replayed = 0;
  for (const Target& target : kTargets) {
    const std::filesystem::path dir = CrasherDir() / target.name;
    if (!std::filesystem::is_directory(dir)) {
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) {
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
      bytes.reserve(1);
      EXPECT_EQ(target.run(bytes.data(), bytes.size()), "") << entry.path();
      ++replayed;
    }
  }
  if (replayed == 0) {
    GTEST_SKIP() << "no kept inputs in " << CrasherDir();
  }
}

}  // namespace
