// The three commands of spihost.
#ifndef DADAZAVA_HOST_COMMANDS_H
#define DADAZAVA_HOST_COMMANDS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/src/picture.h"
#include "host/src/plugin.h"

namespace spihost {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// After SIGINT 130 and after SIGTERM 143: 128 + the signal's number.
constexpr int kExitInterrupted = 130;

// A command line that parses but cannot be carried out as asked.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConvertOptions {
  std::vector<std::string> inputs;
  std::string output;  // empty: beside each input; "-": standard output
  bool recursive = false;
  bool bmp = false;
  int scale = 1;
  Transparency transparency;
  unsigned jobs = 1;
  bool quiet = false;
  std::uint64_t memoryBudget = 0;  // bytes; 0: the default share of the machine's memory
};

struct InfoOptions {
  std::vector<std::string> inputs;
  bool recursive = false;
  bool json = false;
};

int RunConvert(Plugin& plugin, const ConvertOptions& options);
int RunInfo(Plugin& plugin, const InfoOptions& options);
int RunPluginInfo(const Plugin& plugin);

}  // namespace spihost

#endif
