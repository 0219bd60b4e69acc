/*
 * Starts spihost, or another command, as a child process, collects its exit code and output, and
 * makes and reads back the files that pass between it and a test. RunCommand and Background both
 * fork into StartChild, which applies a Launch before exec; the first blocks until the child has
 * ended, the second leaves it running to be signalled and then collected by Finish. Output goes to
 * temporary files by default, read by Slurp once the child is gone. Pictures are described by a
 * colour function: Emblem24 encodes it, ReadPng and ReadBmpFile bring both formats to top-down
 * RGBA, and ExpectPicture compares them with such a function.
 */
#include "host/tests/e2e/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

// ------------------------------------------------------------ running spihost

std::string UnderTest(const char* builtPath) {
  // The build folder's prefix is swapped and the rest of the path kept: with own "/b" and build
  // "/san", "/b/host/x" becomes "/san/host/x". An empty variable counts as unset.
  const char* build = std::getenv("SPIHOST_E2E_BUILD");
  const std::string path = builtPath;
  const std::string own = E2E_BUILD_DIR;
  if (build == nullptr || build[0] == '\0') return path;
  // The character after the prefix must be a slash, or "/b2/x" would pass as lying inside "/b".
  if (path.compare(0, own.size(), own) != 0 || path.size() <= own.size() || path[own.size()] != '/') {
    throw std::runtime_error(path + " is not inside the build folder " + own);
  }
  return build + path.substr(own.size());
}

bool SanitizedSpihost() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  const char* sanitized = std::getenv("SPIHOST_E2E_SANITIZED");
  return sanitized != nullptr && std::string(sanitized) == "1";
#endif
}

// SPIHOST_E2E_BINARY wins over SPIHOST_E2E_BUILD, which UnderTest consults only when the first is
// unset or empty.
std::string SpihostPath() {
  const char* other = std::getenv("SPIHOST_E2E_BINARY");
  return other != nullptr && other[0] != '\0' ? other : UnderTest(SPIHOST_PATH);
}

namespace {

// In the child, between fork and exec: its descriptors, signals, limits,
// folder and environment as `launch` asks.
[[noreturn]] void StartChild(const std::vector<std::string>& command, const Launch& launch, int in, int out, int err) {
  // dup2 leaves the new descriptor without close-on-exec, so a launch.output opened with O_CLOEXEC
  // still reaches the program as descriptor 1.
  dup2(in, 0);
  dup2(launch.output >= 0 ? launch.output : out, 1);
  dup2(err, 2);
  // Closed only after the three dup2 calls, which would otherwise open the same numbers again.
  for (const int fd : launch.closed) close(fd);
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default.
  for (const int number : launch.ignored) signal(number, SIG_IGN);
  for (const auto& [resource, value] : launch.limits) {
    // Soft and hard limit are set alike, so an unprivileged program cannot raise its own limit
    // again.
    const struct rlimit limit {value, value};
    setrlimit(static_cast<__rlimit_resource>(resource), &limit);
  }
  // Exit code 126 marks a missing working folder and 127 a failed exec. _exit is used because exit
  // would run the test program's own exit handlers and flush its copied stdio buffers a second
  // time. The folder changes before exec, so a relative command path is resolved from the new one.
  if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) _exit(126);
  // Set in the child alone, so the test program's environment stays as it was. Entries apply in
  // order, and the last of two with the same name wins.
  for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
  // execvp takes pointers to non-const characters and a null at the end, hence the copies, which
  // must outlive argv.
  std::vector<std::string> copies(command);
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

// Captured output goes to files rather than pipes, so a child that writes a lot never waits for a
// reader. With launch.output set, the capture file stays empty and so does Result::out.
Result RunCommand(const std::vector<std::string>& command, const Launch& launch) {
  char outName[] = "/tmp/spihost-out-XXXXXX";
  char errName[] = "/tmp/spihost-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  int pipeFds[2];
  if (outFd < 0 || errFd < 0 || pipe(pipeFds) != 0) {
    throw std::runtime_error("cannot set up the child's files");
  }
  // An emblem is far smaller than a pipe's buffer, so it can be written first.
  if (!launch.input.empty() &&
      write(pipeFds[1], launch.input.data(), launch.input.size()) != static_cast<ssize_t>(launch.input.size())) {
    throw std::runtime_error("cannot fill the pipe");
  }
  // Closed before the fork, so that no process holds the writing end and the child meets end of
  // file right after the input, or at once when there is none.
  close(pipeFds[1]);
  int terminal = -1;
  int terminalSide = -1;
  if (launch.errorToTerminal && openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  // The fork comes before the reader and watchdog threads start, so the child is copied from a
  // process in which this function has not yet added threads or held its lock.
  const pid_t child = fork();
  if (child == 0) {
    StartChild(command, launch, pipeFds[0], outFd, launch.errorToTerminal ? terminalSide : errFd);
  }
  close(pipeFds[0]);
  std::string fromTerminal;
  std::thread reader;
  if (launch.errorToTerminal) {
    // While the parent held this side open, the reader would never see the terminal end. Once the
    // last holder has closed it, read on the other side fails on Linux, which ends the loop below.
    close(terminalSide);
    // Read while the child writes, so that it never waits on a full terminal.
    reader = std::thread([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(terminal, buffer, sizeof buffer)) > 0) fromTerminal.append(buffer, static_cast<std::size_t>(n));
    });
  }
  // A spihost that hangs is killed after two minutes (far past any run a
  // test makes, sanitizer builds included), so that the test fails rather
  // than hangs.
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate covers a child that ends before this wait begins: the notification would be
    // lost, but done is already true. wait_for gives false only when the time is up and done is
    // still false.
    if (!ended.wait_for(hold, std::chrono::minutes(2), [&] { return done; })) kill(child, SIGKILL);
  });
  int status = 0;
  // Blocks until the child ends by itself or by the watchdog's SIGKILL; the latter shows as exit
  // code 137.
  waitpid(child, &status, 0);
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  ended.notify_one();
  // Joined before lock, ended and done go out of scope, since the thread uses all three by
  // reference.
  watchdog.join();
  if (launch.errorToTerminal) {
    // fromTerminal is filled by the reader thread, so it may be read only after this join.
    reader.join();
    close(terminal);
  }
  close(outFd);
  close(errFd);
  Result run;
  // A death by signal is reported as a shell does, 128 plus the number: SIGTERM (15) gives 143. A
  // program that catches the signal and exits with 143 looks the same here, unlike in
  // Background::Finish.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = Slurp(outName);
  run.err = launch.errorToTerminal ? fromTerminal : Slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

Result Spihost(const std::vector<std::string>& args, const Launch& launch) {
  std::vector<std::string> command = {SpihostPath()};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, launch);
}

// Returns as soon as the child is forked; nothing tells yet whether exec succeeded or the program
// has set up its handlers. The caller keeps ownership of `input`, which is not closed here.
Background::Background(const std::vector<std::string>& args, int input, const Launch& launch) {
  char outName[] = "/tmp/spihost-out-XXXXXX";
  char errName[] = "/tmp/spihost-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  outName_ = outName;
  errName_ = errName;
  int empty[2];
  if (outFd < 0 || errFd < 0 || pipe(empty) != 0) throw std::runtime_error("cannot set up the child's files");
  // With its writing end closed, the empty pipe reads as end of file at once.
  close(empty[1]);
  std::vector<std::string> command = {SpihostPath()};
  command.insert(command.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // As from a terminal, whatever this test was started from (a shell
    // starts background jobs with SIGINT ignored), unless the test asks
    // for signals ignored.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) signal(number, SIG_DFL);
    // StartChild applies launch.ignored after the resets above, so signals the test wants ignored
    // stay ignored.
    StartChild(command, launch, input >= 0 ? input : empty[0], outFd, errFd);
  }
  close(empty[0]);
  close(outFd);
  close(errFd);
}

// Finish sets pid_ to -1, and so does a failed fork. The check matters because kill with -1 would
// signal every process this user may signal.
Background::~Background() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(outName_.c_str());
  unlink(errName_.c_str());
}

// Polls the kernel's view of the process for up to about 30 seconds. Signal n is bit n - 1 of the
// mask: SIGINT (2) and SIGTERM (15) give 0x2 | 0x4000 = 0x4002. When the status file cannot be
// read, taken stays 0 and the loop goes on to its limit.
bool Background::WaitUntilItTakes(const std::vector<int>& signals) const {
  unsigned long long wanted = 0;
  for (const int number : signals) wanted |= 1ull << (number - 1);
  for (int i = 0; i < 3000; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    unsigned long long taken = 0;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) {
        // The mask is hexadecimal after the seven characters of the label; stoull skips the blank
        // between them. Caught and blocked masks are joined, so one signal may be caught and
        // another blocked.
        taken |= std::stoull(line.substr(7), nullptr, 16);
      }
    }
    if ((taken & wanted) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Background::WaitUntilItCatchesSignals() const { return WaitUntilItTakes({SIGINT, SIGTERM}); }

void Background::Signal(int number) const { kill(pid_, number); }

// Polls for about 30 seconds without blocking, since waitpid has no timeout of its own. Call it
// once: it reaps the child and gives up the pid.
Result Background::Finish() {
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Result run;
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    run.exitCode = -1;
  } else {
    // A death by signal is kept apart from any exit code: SIGTERM's default action gives -1015,
    // while a program that handles it and exits with 143 gives 143.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  // The pid is free for another process once reaped, so the destructor must not signal it.
  pid_ = -1;
  run.out = Slurp(outName_);
  run.err = Slurp(errName_);
  return run;
}

// Tells only that the name exists, not that its content is complete. Gives up after about 30
// seconds.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Options already in ASAN_OPTIONS are carried over, because StartChild replaces the variable
// whole: "a=1" becomes "a=1:verify_asan_link_order=0".
Environment Shim(bool noUnnamedFiles, bool fullDisk, const Environment& more) {
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The shim comes before the sanitizer's runtime in the list of libraries.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  Environment environment = {{"LD_PRELOAD", UnderTest(IO_SHIM_PATH)},
                             {"ASAN_OPTIONS", asan},
                             {"SPIHOST_SHIM_NO_TMPFILE", noUnnamedFiles ? "1" : "0"},
                             {"SPIHOST_SHIM_FULL_DISK", fullDisk ? "1" : "0"}};
  // Appended last, so an entry in `more` overrides a default of the same name when StartChild sets
  // them in order.
  environment.insert(environment.end(), more.begin(), more.end());
  return environment;
}

// The process id keeps test programs running side by side apart, and the counter separates calls
// within one. A file left under the same name is removed, or WaitForFile would succeed before the
// shim had made its mark.
std::string MarkPath(const std::string& what) {
  static int count = 0;
  const std::string path = (fs::temp_directory_path() / ("spihost-mark-" + what + "-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(count++)))
                               .string();
  unlink(path.c_str());
  return path;
}

// ------------------------------------------------------------ folders

Folder::Folder() {
  std::string pattern = (fs::temp_directory_path() / "spihost-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

Folder::~Folder() {
  // The overload with an error code does not throw on a file that cannot be removed; an exception
  // leaving a destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Parent folders are made as needed, so "in/good0.ebm" also creates "in". An existing file is
// replaced.
std::string Folder::Put(const std::string& name, const Bytes& content) const {
  const fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return p.string();
}

std::set<std::string> Folder::Files() const {
  std::set<std::string> out;
  // Folders are walked but not listed, so an empty one does not show. The iterator does not enter
  // folders through symbolic links.
  for (const auto& e : fs::recursive_directory_iterator(path_)) {
    if (e.is_regular_file()) out.insert(e.path().lexically_relative(path_).string());
  }
  return out;
}

// A file that cannot be opened gives "", the same as an empty one; use ModeOf or Folder::Files
// where the difference matters.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Mode ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode, st.st_nlink};
}

// ------------------------------------------------------------ other users

std::string NoOtherUser() {
  if (geteuid() != 0) return "this case runs a program as another user (nobody), which needs the tests to run as root";
  if (access("/usr/bin/setpriv", X_OK) != 0 && access("/bin/setpriv", X_OK) != 0) {
    return "setpriv (util-linux) is not installed";
  }
  return "";
}

// The result is the start of a command, to which the caller adds spihost's arguments. As root,
// each way is tried with a real run and the first that exits with 0 is returned. Reasons are
// appended as ways fail, so `why` can hold text even on success: test the returned vector instead.
std::vector<std::string> WithoutOverridingPermissions(std::string* why) {
  if (geteuid() != 0) return {SpihostPath()};
  // The bounding set caps what root gains at exec, so the started program stays root but lacks the
  // two capabilities.
  const std::vector<std::vector<std::string>> ways = {
      {"setpriv", "--bounding-set=-dac_override,-dac_read_search", SpihostPath()},
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SpihostPath()}};
  for (const auto& way : ways) {
    std::vector<std::string> probe = way;
    probe.push_back("plugin");  // loads the module: the build folder is within reach
    const Result run = RunCommand(probe);
    if (run.exitCode == 0) return way;
    *why += "\n" + way[1] + ": exit " + std::to_string(run.exitCode) + " " + run.err;
  }
  return {};
}

// ------------------------------------------------------------ deep trees

namespace {

// The folder at `depth` steps below `top`, opened from folder to folder;
// -1 when one is missing.
int OpenBottom(const std::string& top, const std::string& step, int depth) {
  // Each step opens one short name relative to the folder above, so the length limit on paths does
  // not apply. The caller closes the descriptor returned; depth 0 gives `top` itself.
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && at >= 0; ++i) {
    const int next = openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
  }
  return at;
}

}  // namespace

void MakeChain(const std::string& top, const std::string& step, int depth, const std::string& name,
               const Bytes& content) {
  fs::create_directories(top);
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) throw std::runtime_error("cannot open " + top);
  for (int i = 0; i < depth; ++i) {
    // An existing folder is an error here too, so the chain must not have been made before under
    // the same `top`.
    if (mkdirat(at, step.c_str(), 0755) != 0) throw std::runtime_error("mkdirat at depth " + std::to_string(i));
    const int next = openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    if (next < 0) throw std::runtime_error("openat at depth " + std::to_string(i));
    at = next;
  }
  if (!name.empty()) {
    const int file = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        file >= 0 && write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (file >= 0) close(file);
    if (!written) throw std::runtime_error("cannot write " + name + " at the bottom");
  }
  close(at);
}

bool ReadAtBottom(const std::string& top, const std::string& step, int depth, const std::string& name,
                  std::string* content) {
  const int at = OpenBottom(top, step, depth);
  if (at < 0) return false;
  const int file = openat(at, name.c_str(), O_RDONLY | O_CLOEXEC);
  close(at);
  if (file < 0) return false;
  // Cleared only once the file is open; when a folder or the file is missing, the caller's string
  // is left as it was.
  content->clear();
  char buffer[65536];
  ssize_t n;
  while ((n = read(file, buffer, sizeof buffer)) > 0) content->append(buffer, static_cast<std::size_t>(n));
  close(file);
  // Zero is end of file and a negative count a read error, in which case `content` holds just the
  // part read before it.
  return n == 0;
}

void RemoveTree(const std::string& path) {
  // With O_NOFOLLOW a symbolic link fails to open and is itself unlinked below, as a plain file
  // is; what the link leads to is left alone.
  int at = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) {
    unlink(path.c_str());
    return;
  }
  // Down into a subfolder while there is one, its files removed on the
  // way; back up through ".." once a folder is empty, removing it. Two
  // descriptors at a time, and the names of the folders on the way.
  std::vector<std::string> names;
  for (;;) {
    // Tests may leave folders without write or search permission, and their entries could not be
    // removed without both.
    fchmod(at, 0700);
    // closedir closes the descriptor given to fdopendir, and `at` is still needed to remove
    // entries and to move on, so the listing gets a duplicate.
    const int list = dup(at);
    DIR* entries = list < 0 ? nullptr : fdopendir(list);
    std::string down;
    while (entries != nullptr) {
      const dirent* entry = readdir(entries);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        // One subfolder is remembered per pass; others are found when the parent is listed again.
        // With subfolders a and b, the first pass goes into a, the second, back in the parent,
        // into b, and the third finds nothing left.
        if (down.empty()) down = name;
      } else {
        unlinkat(at, name.c_str(), 0);
      }
    }
    if (entries != nullptr) closedir(entries);
    if (!down.empty()) {
      const int next = openat(at, down.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        close(at);
        at = next;
        names.push_back(down);
        continue;
      }
    }
    // No names left means `at` is the top folder, which has no entry in the list and is removed by
    // its path after the loop.
    if (names.empty()) break;
    const int up = openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    if (up < 0) return;
    // The last name is that of the folder just left, seen from its parent. It must be empty by
    // now, as AT_REMOVEDIR acts like rmdir.
    unlinkat(up, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
    at = up;
  }
  close(at);
  rmdir(path.c_str());
}

// ------------------------------------------------------------ pictures

std::uint32_t Image::Rgb(int x, int y) const {
  // Four bytes a pixel, row after row: at width 24, pixel (2, 1) starts at 4 * (1 * 24 + 2) = 104.
  // The result is 0xRRGGBB without alpha. Coordinates are not checked and must lie inside the
  // picture.
  const std::uint8_t* p =
      &rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x))];
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

int Image::Alpha(int x, int y) const {
  return rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) + 3];
}

Image ReadPng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    throw std::runtime_error(std::string("not a PNG: ") + image.message);
  }
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // Taken before the format is overwritten below; afterwards it would say RGBA for every file.
  out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format as well as the dimensions, so it is worked out after the
  // switch to RGBA.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("damaged PNG: ") + image.message);
  }
  return out;
}

Image ReadPngFile(const fs::path& path) { return ReadPng(Slurp(path.string())); }

namespace {

// Each char goes through uint8_t first, since a signed char of 0x80 or more would spread its sign
// bit over the higher bytes. The caller makes sure that four bytes exist at `at`.
std::uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

}  // namespace

Image ReadBmpFile(const fs::path& path) {
  const std::string b = Slurp(path.string());
  // 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed offsets read
  // below are all within the string.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw std::runtime_error("not a BMP");
  Image out;
  out.width = static_cast<int>(Le32(b, 18));
  const auto height = static_cast<std::int32_t>(Le32(b, 22));
  // A negative height marks rows stored from the top down; the sign is used again when the rows
  // are read.
  out.height = height < 0 ? -height : height;
  if (static_cast<std::uint8_t>(b[28]) != 24 || Le32(b, 30) != 0) throw std::runtime_error("not 24-bit");
  const std::size_t offset = Le32(b, 10);
  // Rows are padded to a multiple of four bytes: width 5 needs 15 and takes 16, width 24 needs 72
  // and takes 72.
  const std::size_t stride = (3 * static_cast<std::size_t>(out.width) + 3) & ~std::size_t{3};
  // The size must match exactly, both as declared and as computed. With pixels at offset 54, a 24
  // x 24 picture has 54 + 24 * 72 = 1782 bytes. This also keeps the pixel loop within the string.
  if (Le32(b, 2) != b.size() || offset + stride * static_cast<std::size_t>(out.height) != b.size()) {
    throw std::runtime_error("BMP sizes do not add up");
  }
  for (int y = 0; y < out.height; ++y) {
    // For a bottom-up file the top row is stored last: at height 24, y = 0 reads stored row 23.
    const int stored = height > 0 ? out.height - 1 - y : y;
    for (int x = 0; x < out.width; ++x) {
      const std::size_t at = offset + static_cast<std::size_t>(stored) * stride + 3 * static_cast<std::size_t>(x);
      // BMP stores blue, green, red; they are pushed as red, green, blue and an opaque alpha.
      out.rgba.push_back(static_cast<std::uint8_t>(b[at + 2]));
      out.rgba.push_back(static_cast<std::uint8_t>(b[at + 1]));
      out.rgba.push_back(static_cast<std::uint8_t>(b[at]));
      out.rgba.push_back(255);
    }
  }
  return out;
}

// Distinct(1, 0) is 0x2A0307 and Distinct(0, 1) is 0x05200B, so swapping x and y shows. The
// multipliers of red and green are odd, so values repeat only after 256 columns or rows; larger
// pictures hold repeated colours.
std::uint32_t Distinct(int x, int y) {
  return static_cast<std::uint32_t>((x * 37 + 5) & 0xFF) << 16 |
         static_cast<std::uint32_t>((y * 29 + 3) & 0xFF) << 8 | static_cast<std::uint32_t>((x * 7 + y * 11) & 0xFF);
}

// A failed ASSERT leaves only this function, at the first wrong pixel, and the calling test goes
// on. At scale 2 a 24 x 24 emblem must give 48 x 48 pixels, with columns 0 and 1 both showing
// colour column 0.
void ExpectPicture(const Image& image, int width, int height, const ColourAt& colour, int scale) {
  ASSERT_EQ(image.width, width * scale);
  ASSERT_EQ(image.height, height * scale);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      ASSERT_EQ(image.Rgb(x, y), colour(x / scale, y / scale)) << "at " << x << "," << y;
    }
  }
}

// ------------------------------------------------------------ JSON

nlohmann::json ParseInfoJson(const std::string& text) {
  std::string readable = text;
  for (std::size_t at = readable.find("\\udc"); at != std::string::npos; at = readable.find("\\udc", at + 1)) {
    readable.replace(at, 4, "\\ue0");
  }
  return nlohmann::json::parse(readable);
}

namespace {

std::string Restored(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // U+E080 to U+E0FF in UTF-8: EE 82 80 to EE 83 BF.
    if (c == 0xEE && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xFE) == 0x82) {
      // The byte is the low eight bits of the character: EE 83 BF gives 3 << 6 | 0x3F = 0xFF.
      const unsigned value = (static_cast<unsigned char>(s[i + 1]) & 0x03u) << 6 |
                             (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      if (value >= 0x80) {
        out.push_back(static_cast<char>(value));
        // Together with the loop's own step this passes all three bytes of the character.
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Walks arrays and objects to any depth. Iterating an object yields its values, so keys are not
// collected.
void Collect(const nlohmann::json& value, std::vector<std::string>* out) {
  if (value.is_string()) out->push_back(Restored(value.get<std::string>()));
  if (value.is_structured()) {
    for (const auto& item : value) Collect(item, out);
  }
}

}  // namespace

std::vector<std::string> StringsIn(const nlohmann::json& document) {
  std::vector<std::string> out;
  Collect(document, &out);
  return out;
}

// ------------------------------------------------------------ emblems

Bytes Emblem24(int width, int height, const ColourAt& colour, bool topDown) {
  fixture::Bmp bmp;
  bmp.width = width;
  // The sign of the height tells a reader the row order, and the callback below must agree with
  // it: stored bottom-up at height 24, row 0 asks for the colour at y = 23.
  bmp.height = topDown ? -height : height;
  bmp.pixels = fixture::PlainRows(width, height, 24, [&](int x, int row) {
    return colour(x, topDown ? row : height - 1 - row);
  });
  return fixture::Emblem(bmp);
}

Bytes Distinct24() { return Emblem24(24, 24, Distinct); }

Bytes Large8(int width, int height) {
  fixture::Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = 8;
  bmp.compression = 1;  // RLE8: one run of white, then the end of the picture
  bmp.clrUsed = 2;
  bmp.palette = fixture::Palette({0x000000, 0xFFFFFF});
  // The coded data stays the same whatever width and height are asked for, so only the header
  // grows the picture. sizeImage below is the length of these bytes and must change with them.
  bmp.pixels = {0x05, 0x01, 0x00, 0x01};
  bmp.sizeImage = 4;
  return fixture::Emblem(bmp);
}

Bytes DamagedStream() {
  Bytes e = Distinct24();
  // Flipping every bit ensures that the byte differs from the right one, while the length and all
  // the data before it stay intact.
  e[e.size() - 1] ^= 0xFF;  // the Adler-32 trailer
  return e;
}

}  // namespace e2e
