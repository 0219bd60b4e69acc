// spihost's explanation of every refused emblem is the decoding core's:
// the reason and words `spihost info` prints after the module's result 2 or
// 3 are RefusalHeading and RefusalWords of the core's refusal of the same
// bytes, for every refused fixture of the builder's sets, data file and
// sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "ebm/ebm.h"
#include "tests/support/decode.h"
#include "tests/support/emblem_builder.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty string when the core accepts the bytes; otherwise joins heading and words with
// ": ", the same shape RefusalsPrinted cuts from a printed line, so the two compare directly.
std::string CoreText(const fixture::Bytes& data) {
  ebm::EmblemWindow window;
  ebm::DibHeader dib;
  const ebm::Refusal refusal = ebm::OpenEmblem(data.data(), data.size(), &window, &dib);
  if (refusal.kind == ebm::RefusalKind::kNone) return "";
  char words[ebm::kRefusalWordsMax];
  ebm::RefusalWords(refusal, words, sizeof words);
  return std::string(ebm::RefusalHeading(refusal.kind)) + ": " + words;
}

// "NAME: ...; GetPicture 3: REASON: DETAIL; source ..." -> NAME and
// "REASON: DETAIL", for the lines of a refused picture.
std::map<std::string, std::string> RefusalsPrinted(const std::string& output) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    // A last line without a newline still counts: the cut then runs to the end of the output, and
    // `at` moves there to end the loop.
    const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? output.size() : end + 1;
    const std::size_t name = line.find(": ");
    const std::size_t picture = line.find("; GetPicture ");
    if (name == std::string::npos || picture == std::string::npos) continue;
    // 13 is the length of "; GetPicture ", so the search starts at the result digit. In "a.ebm: x;
    // GetPicture 3: R: D; source", picture is 8, the digit sits at 21 and words is 22.
    const std::size_t words = line.find(": ", picture + 13);
    // Searching from the right keeps any earlier "; source" inside the detail.
    const std::size_t source = line.rfind("; source");
    if (words == std::string::npos || source == std::string::npos || source < words) continue;
    const std::string result = line.substr(picture + 13, words - picture - 13);
    if (result != "2" && result != "3") continue;
    // Keyed by bare file name, so a printed directory does not matter when looking up `expected`.
    out[fs::path(line.substr(0, name)).filename().string()] = line.substr(words + 2, source - words - 2);
  }
  return out;
}

}  // namespace

TEST(Words, SpihostExplainsEveryRefusalInTheCoresWords) {
  const fs::path dir = fs::temp_directory_path() / ("spihost-words-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::map<std::string, std::string> expected;
  // A failed ASSERT in here leaves only the lambda, so the test goes on with the next emblem.
  auto add = [&](const std::string& name, const fixture::Bytes& data) {
    const int result = fixture::DecodeMemory(data).result;
    if (result != 2 && result != 3) return;
    const std::string file = name + ".ebm";
    ASSERT_TRUE(fixture::WriteFileBytes(dir / file, data));
    expected[file] = CoreText(data);
    EXPECT_FALSE(expected[file].empty()) << name << ": the core accepts what the module refuses";
  };
  for (const auto& e : fixture::AllEmblems()) add(e.name, e.emblem);
  int n = 0;
  for (const char* root : {SAMPLES_DIR, TEST_DATA_DIR}) {
    for (const fs::path& path : fixture::EmblemsBelow(root)) {
      // The running number keeps files with equal stems in different folders from overwriting each
      // other.
      add("file" + std::to_string(n++) + "-" + path.stem().string(), fixture::ReadFileBytes(path.string()));
    }
  }
  // Guards against a pass with few or no refusals to compare.
  ASSERT_GT(expected.size(), 40u);

  const std::string command = std::string("'") + SPIHOST_PATH + "' info '" + dir.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // Reads until fread returns 0, so the child cannot stall on a full pipe before pclose waits for
  // it.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  ::pclose(pipe);
  const auto printed = RefusalsPrinted(output);
  for (const auto& [file, words] : expected) {
    const auto it = printed.find(file);
    ASSERT_NE(it, printed.end()) << file << " is not reported as refused";
    EXPECT_EQ(it->second, words) << file;
  }
  // Every expected name was found above, so equal sizes mean spihost refused no other file.
  EXPECT_EQ(printed.size(), expected.size());
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing; an ASSERT that fails earlier in
  // the test body leaves the directory in place.
  fs::remove_all(dir, ignored);
}
