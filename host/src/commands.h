// The three commands of spihost.
#ifndef DADAZAVA_HOST_COMMANDS_H
#define DADAZAVA_HOST_COMMANDS_H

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
};

struct InfoOptions {
  std::vector<std::string> inputs;
  bool recursive = false;
  bool json = false;
};

int RunConvert(Plugin& plugin, const ConvertOptions& options);
int RunInfo(Plugin& plugin, const InfoOptions& options);
int RunPluginInfo(const Plugin& plugin);

// Set by SIGINT and SIGTERM: workers stop taking new inputs.
void InstallInterruptHandler();

}  // namespace spihost

#endif
