// What the end-to-end tests of spihost share: running the built program
// (in the foreground, or in the background to be signalled), folders to run
// it in, its pictures read back (PNG with libpng, BMP by its fields), its
// JSON read with nlohmann's JSON library, and the emblems it is given.
//
// The program under test is the one built beside the tests, or the one
// that SPIHOST_E2E_BINARY names (to run the same tests on another build).
#ifndef DADAZAVA_HOST_TESTS_E2E_SUPPORT_H
#define DADAZAVA_HOST_TESTS_E2E_SUPPORT_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/emblem_builder.h"

namespace e2e {

namespace fs = std::filesystem;
using fixture::Bytes;
using Environment = std::vector<std::pair<std::string, std::string>>;

// ------------------------------------------------------------ running spihost

// The programs under test: spihost, the fake modules, the I/O shim and the
// name swapper, from the build this program was built in, or from the build
// folder SPIHOST_E2E_BUILD names (a build of the same tree with the
// sanitizers, which runs this program rather than compiling its own).
// SPIHOST_E2E_BINARY names another spihost alone.
std::string SpihostPath();
std::string UnderTest(const char* builtPath);
// Whether the spihost under test runs under a sanitizer, which reserves
// terabytes of address space: this program's own build, or
// SPIHOST_E2E_SANITIZED=1 from the build SPIHOST_E2E_BUILD names.
bool SanitizedSpihost();

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// How the child starts, beyond its arguments.
struct Launch {
  Bytes input;                       // standard input: a pipe holding these bytes
  bool errorToTerminal = false;      // standard error through a pseudo-terminal
  Environment environment;
  std::string folder;                // the working folder, when not this one
  std::set<int> closed;              // standard descriptors (0, 1, 2) closed before it starts
  int output = -1;                   // standard output: this descriptor instead of a captured file
  std::vector<int> ignored;          // signals it starts with ignored, as a shell's background job
  std::vector<std::pair<int, rlim_t>> limits;  // resource limits (RLIMIT_AS ...) it starts under

  Launch& WithInput(Bytes bytes) { input = std::move(bytes); return *this; }
  Launch& WithTerminal() { errorToTerminal = true; return *this; }
  Launch& WithEnvironment(Environment e) { environment = std::move(e); return *this; }
  Launch& In(std::string path) { folder = std::move(path); return *this; }
  Launch& Closing(std::set<int> fds) { closed = std::move(fds); return *this; }
  Launch& WritingTo(int fd) { output = fd; return *this; }
  Launch& Ignoring(std::vector<int> signals) { ignored = std::move(signals); return *this; }
  Launch& Limited(int resource, rlim_t value) { limits.emplace_back(resource, value); return *this; }
};

// Runs `command` (argv[0] searched in PATH) and waits for it.
Result RunCommand(const std::vector<std::string>& command, const Launch& launch = {});
// Runs spihost with `args`.
Result Spihost(const std::vector<std::string>& args, const Launch& launch = {});

// spihost in the background, for the tests that signal it.
class Background {
 public:
  // Standard input is `input` when given (the child's copy), else empty.
  Background(const std::vector<std::string>& args, int input = -1, const Launch& launch = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits until spihost takes these signals itself (it catches them, or
  // blocks them to wait for them), so that a signal sent now tests its
  // handling rather than the default action.
  bool WaitUntilItTakes(const std::vector<int>& signals) const;
  bool WaitUntilItCatchesSignals() const;  // SIGINT and SIGTERM
  void Signal(int number) const;
  pid_t pid() const { return pid_; }

  // The exit code, or -1000 - the signal when a signal ended it, or -1
  // when it is still running after a generous wait (it is then killed).
  Result Finish();

 private:
  pid_t pid_ = -1;
  std::string outName_;
  std::string errName_;
};

// Waits for a file to appear (the shim's mark); false after a long wait.
bool WaitForFile(const std::string& path);

// The file system failing under spihost, through a preloaded shim
// (host/tests/io_shim.cpp), with the switches it reads.
Environment Shim(bool noUnnamedFiles, bool fullDisk, const Environment& more = {});
// A fresh name for a mark file of the shim.
std::string MarkPath(const std::string& what);

// ------------------------------------------------------------ folders

class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string Put(const std::string& name, const Bytes& content) const;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Every file below the folder, as paths relative to it.
  std::set<std::string> Files() const;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Slurp(const std::string& path);
Bytes Text(const std::string& s);

// The type, permission bits and link count of what stands at a path (not
// following a link).
struct Mode {
  bool exists = false;
  mode_t mode = 0;
  nlink_t links = 0;
};
Mode ModeOf(const std::string& path);

// ------------------------------------------------------------ other users

constexpr uid_t kNobody = 65534;

// Why a case that runs a program as another user (nobody, through
// setpriv) cannot run here, or "".
std::string NoOtherUser();

// spihost without the right to pass over permissions: as it stands for any
// user but root; for root without the capabilities that override them
// (the build folder stays within reach), else as the user nobody. Empty,
// with the reason, when none of these can run spihost here.
std::vector<std::string> WithoutOverridingPermissions(std::string* why);

// ------------------------------------------------------------ deep trees

// Makes `depth` folders named `step`, each in the one before, below the
// folder `top`, from folder to folder (no path could reach the deepest),
// and at the bottom the file `name` holding `content` (none when `name`
// is empty).
void MakeChain(const std::string& top, const std::string& step, int depth, const std::string& name,
               const Bytes& content);
// What the file `name` at the bottom of such a chain holds; false when a
// folder or the file is missing.
bool ReadAtBottom(const std::string& top, const std::string& step, int depth, const std::string& name,
                  std::string* content);
// Removes a tree of any depth and width with a few descriptors open:
// subfolders are moved up below `path` one level at a time and emptied
// there.
void RemoveTree(const std::string& path);

// ------------------------------------------------------------ pictures

// RGBA pixels, rows from the top, as a viewer shows them.
struct Image {
  int width = 0;
  int height = 0;
  bool hasAlpha = false;
  std::vector<std::uint8_t> rgba;

  std::uint32_t Rgb(int x, int y) const;
  int Alpha(int x, int y) const;
};

Image ReadPng(const std::string& bytes);
Image ReadPngFile(const fs::path& path);
// A 24-bit BMP file as spihost writes it, read by its fields.
Image ReadBmpFile(const fs::path& path);

using ColourAt = std::function<std::uint32_t(int x, int yFromTop)>;

// Every pixel a different colour, so that a swap or a flip shows.
std::uint32_t Distinct(int x, int y);

// Asserts (gtest) that the picture shows colour(x / scale, y / scale).
void ExpectPicture(const Image& image, int width, int height, const ColourAt& colour, int scale = 1);

// ------------------------------------------------------------ JSON

// info --json parsed. A byte of a name that is not UTF-8 is written as the
// lone surrogate \udcXX, which the library refuses in a string; such an
// escape is read as the private-use character U+E0XX, and each string is
// given back with those turned into the bytes they stand for.
nlohmann::json ParseInfoJson(const std::string& text);
// Every string in the document, with the bytes of names restored.
std::vector<std::string> StringsIn(const nlohmann::json& document);

// ------------------------------------------------------------ emblems

// A 24-bit emblem showing colour(x, y) with y from the top, its rows stored
// bottom-up or top-down.
Bytes Emblem24(int width, int height, const ColourAt& colour, bool topDown = false);
Bytes Distinct24();
// A picture of width x height in a few hundred bytes of run-length codes.
Bytes Large8(int width, int height);
// An emblem whose Adler-32 trailer does not match.
Bytes DamagedStream();

}  // namespace e2e

#endif
