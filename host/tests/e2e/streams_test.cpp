// End-to-end tests of spihost's standard streams: closed when it starts
// (2>&-, >&-, <&-), or failing under it (a full disk): no output file takes
// a standard descriptor, and a write to standard output that fails is a
// failure with its cause.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

std::string LinkOf(const std::string& path) {
  char to[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), to, sizeof to);
  return n < 0 ? std::string("(unreadable: ") + std::strerror(errno) + ")" : std::string(to, static_cast<std::size_t>(n));
}

// An output caught while it is written, with the standard descriptors
// closed: what descriptors 0, 1 and 2 lead to then. Had the output taken
// one of them, the messages of the other workers (standard error) would
// land in the picture.
TEST(Streams, NoOutputTakesTheNumberOfAClosedStandardStream) {
  for (const std::set<int>& closed : {std::set<int>{2}, std::set<int>{0, 1, 2}, std::set<int>{1}}) {
    for (const bool noUnnamedFiles : {false, true}) {
      std::string which;
      for (const int fd : closed) which += std::to_string(fd) + " ";
      SCOPED_TRACE("closed " + which + (noUnnamedFiles ? "(temporary name)" : "(unnamed file)"));
      Folder dir;
      const std::string input = dir.Put("a.ebm", Distinct24());
      const std::string mark = MarkPath("stall");
      Background spihost({"convert", input, "-o", dir / "out/"}, -1,
                         Launch().WithEnvironment(Shim(noUnnamedFiles, false, {{"SPIHOST_SHIM_STALL", mark}})).Closing(closed));
      ASSERT_TRUE(WaitForFile(mark));
      const std::string fds = "/proc/" + std::to_string(spihost.pid()) + "/fd/";
      for (const int fd : closed) {
        EXPECT_EQ(LinkOf(fds + std::to_string(fd)), "/dev/null") << "descriptor " << fd;
      }
      spihost.Signal(SIGTERM);
      const Result run = spihost.Finish();
      unlink(mark.c_str());
      EXPECT_EQ(run.exitCode, 143);
      EXPECT_TRUE(dir.Files() == std::set<std::string>{"a.ebm"}) << "a partial output was left";
    }
  }
}

// With standard error closed the batch goes on, and each picture holds only
// itself.
TEST(Streams, WithStandardErrorClosedEveryOutputIsItsPicture) {
  Folder dir;
  for (int i = 0; i < 20; ++i) {
    dir.Put("in/good" + std::to_string(i) + ".ebm", Distinct24());
    dir.Put("in/nope" + std::to_string(i) + ".ebm", Text("not an emblem"));
  }
  const Result reference = Spihost({"convert", "--format", "bmp", dir / "in/good0.ebm", "-o", dir / "ref.bmp"});
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const std::string expected = Slurp(dir / "ref.bmp");
  const Result run = Spihost({"convert", "-j", "4", "--format", "bmp", dir / "in", "-o", dir / "out"}, Launch().Closing({2}));
  EXPECT_EQ(run.exitCode, 1);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Slurp(dir / ("out/good" + std::to_string(i) + ".bmp")), expected) << i;
  }
}

// Standard input closed: "-" is a failure that says so, not an empty input
// nor another file's bytes.
TEST(Streams, AClosedStandardInputIsSaidToBeClosed) {
  Folder dir;
  const Result run = Spihost({"convert", "-", "-o", dir / "a.png"}, Launch().Closing({0}));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("standard input: cannot read the file: standard input is closed"), std::string::npos)
      << run.err;
  EXPECT_TRUE(dir.Files().empty());
}

// Every write to standard output is checked: on a full disk (a device that
// refuses every write with ENOSPC, as /dev/full does, made here) and with
// standard output closed, each command that writes there fails with the
// cause.
TEST(Streams, AWriteToStandardOutputThatFailsIsAFailure) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  const std::string full = dir / "full";
  const bool haveFull = mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  if (!haveFull) std::printf("no full device (%s): the closed standard output only\n", std::strerror(errno));
  const std::vector<std::vector<std::string>> commands = {
      {"info", input}, {"info", "--json", input}, {"plugin"}, {"convert", input, "-o", "-"}, {"--help"}, {"--version"}};
  for (const auto& args : commands) {
    for (const bool closed : {true, false}) {
      if (!closed && !haveFull) continue;
      SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : "") + (closed ? ", closed" : ", full"));
      Launch launch;
      int device = -1;
      if (closed) {
        launch.closed = {1};
      } else {
        device = open(full.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(device, 0) << std::strerror(errno);
        launch.output = device;
      }
      const Result run = Spihost(args, launch);
      if (device >= 0) close(device);
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.err.find(std::string("cannot write the output: standard output: ") +
                             (closed ? "Bad file descriptor" : "No space left on device")),
                std::string::npos)
          << run.err;
    }
  }
}

}  // namespace
}  // namespace e2e
