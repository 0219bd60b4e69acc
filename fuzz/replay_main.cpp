// A stand-in for libFuzzer's driver where libFuzzer is not linked (the
// coverage build): runs every file named on the command line, and every file
// below every folder named there, through the target once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::size_t gMaxLen = 0;  // 0: no limit

void RunFile(const std::filesystem::path& path, std::size_t* count) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (gMaxLen != 0 && bytes.size() > gMaxLen) {
    bytes.resize(gMaxLen);  // as libFuzzer cuts corpus files to -max_len
  }
  bytes.reserve(1);  // a non-null address for an empty input
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  ++*count;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-max_len=", 0) == 0) {
      gMaxLen = std::stoul(arg.substr(9));
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      continue;  // other libFuzzer flags mean nothing here
    }
    std::error_code error;
    const std::filesystem::path path(arg);
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file()) {
          files.push_back(entry.path());
        }
      }
      for (const auto& file : files) {
        RunFile(file, &count);
      }
    } else if (std::filesystem::is_regular_file(path, error)) {
      RunFile(path, &count);
    } else {
      std::fprintf(stderr, "replay: no such file or folder: %s\n", arg.c_str());
      return 1;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
