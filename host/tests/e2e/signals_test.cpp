// End-to-end tests of the signals that end spihost: wherever it is
// (reading standard input or a FIFO, listing a folder, decoding, writing),
// it leaves only whole outputs, says what was not done and ends with
// 128 + the signal's number; a signal its parent ignored stays ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// Standard input that never ends, or that ends after far more than an emblem.
TEST(Interrupt, StandardInputThatBlocksEndsOnEitherSignal) {
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    Folder dir;
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    Background spihost({"convert", "-", "-o", dir / "p.png"}, feed[0]);
    close(feed[0]);
    ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its read, most likely
    spihost.Signal(number);
    const Result run = spihost.Finish();
    close(feed[1]);
    EXPECT_EQ(run.exitCode, 128 + number) << run.err;
    EXPECT_NE(run.err.find(std::string("converted 0 of 1; interrupted by ") + (number == SIGINT ? "SIGINT" : "SIGTERM") +
                           ", 1 not done"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(dir.Files().empty());
  }
}

TEST(Interrupt, StandardInputFarLongerThanAnEmblemIsRefusedUnread) {
  signal(SIGPIPE, SIG_IGN);
  Folder dir;
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {  // zeros for as long as anyone reads them
    const std::vector<char> zeros(65536, 0);
    while (!stop && write(feed[1], zeros.data(), zeros.size()) > 0) {
    }
  });
  Background spihost({"convert", "-", "-o", dir / "z.png"}, feed[0]);
  close(feed[0]);
  const Result run = spihost.Finish();
  stop = true;
  writer.join();  // its write fails once no one reads the pipe
  close(feed[1]);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("standard input: not an emblem: it goes on past 1048576 bytes"), std::string::npos) << run.err;
  EXPECT_TRUE(dir.Files().empty());
}

// A FIFO that no one writes blocks its worker in open(); the batch still
// ends at the first signal, with what was converted kept.
TEST(Interrupt, ABatchBlockedOnAFifoEnds) {
  Folder dir;
  const std::string a = dir.Put("a.ebm", Distinct24());
  const std::string b = dir.Put("b.ebm", Distinct24());
  const std::string c = dir.Put("c.ebm", Distinct24());
  const std::string g = dir / "g.ebm";
  ASSERT_EQ(mkfifo(g.c_str(), 0644), 0);
  Background spihost({"convert", "-j", "1", a, b, g, c, "-o", dir / "fo/"});
  ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
  ASSERT_TRUE(WaitForFile(dir / "fo/b.png"));  // a and b are done, g blocks
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  spihost.Signal(SIGINT);
  const Result run = spihost.Finish();
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("converted 2 of 4"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; interrupted by SIGINT, 2 not done"), std::string::npos) << run.err;
  ExpectPicture(ReadPngFile(dir / "fo/b.png"), 24, 24, Distinct);
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm", "c.ebm", "fo/a.png", "fo/b.png"}));
}

// info on a FIFO whose writer never closes it: SIGTERM ends it, and the
// JSON array it had begun is closed.
TEST(Interrupt, InfoOnAFifoThatNeverEndsClosesItsJson) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    Folder dir;
    const std::string a = dir.Put("a.ebm", Distinct24());
    const std::string g = dir / "g.ebm";
    ASSERT_EQ(mkfifo(g.c_str(), 0644), 0);
    const int writer = open(g.c_str(), O_RDWR);  // a writer that stays, without waiting for a reader
    ASSERT_GE(writer, 0);
    const Bytes part = Distinct24();
    ASSERT_EQ(write(writer, part.data(), part.size() / 2), static_cast<ssize_t>(part.size() / 2));
    std::vector<std::string> args = {"info", a, g};
    if (json) args.insert(args.begin() + 1, "--json");
    Background spihost(args);
    ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    spihost.Signal(SIGTERM);
    const Result run = spihost.Finish();
    close(writer);
    EXPECT_EQ(run.exitCode, 143) << run.err;
    if (json) {
      EXPECT_EQ(run.out.substr(0, 2), "[\n") << run.out;
      EXPECT_EQ(run.out.substr(run.out.size() - 4), "}\n]\n") << run.out;
      std::vector<std::string> strings;
      EXPECT_NO_THROW(strings = StringsIn(ParseInfoJson(run.out))) << run.out;
      EXPECT_NE(run.out.find("\"getPicture\": {\"result\": 0"), std::string::npos) << run.out;  // a.ebm, whole
    } else {
      EXPECT_NE(run.out.find(a + ": IsSupported 1;"), std::string::npos) << run.out;
    }
  }
}

// Caught in the middle of writing an output: no partial file, no temporary.
TEST(Interrupt, AnOutputCaughtHalfWrittenLeavesNothing) {
  for (const bool noUnnamedFiles : {false, true}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(noUnnamedFiles ? "temporary name" : "unnamed file") + (replacing ? ", replacing" : ""));
      Folder dir;
      const std::string input = dir.Put("a.ebm", Distinct24());
      if (replacing) dir.Put("a.png", Text("earlier"));
      const std::string mark = MarkPath("stall");
      Background spihost({"convert", input}, -1,
                         Launch().WithEnvironment(Shim(noUnnamedFiles, false, {{"SPIHOST_SHIM_STALL", mark}})));
      ASSERT_TRUE(WaitForFile(mark));
      ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
      spihost.Signal(SIGTERM);
      const Result run = spihost.Finish();
      unlink(mark.c_str());
      EXPECT_EQ(run.exitCode, 143) << run.err;
      EXPECT_NE(run.err.find("interrupted by SIGTERM, 1 not done"), std::string::npos) << run.err;
      if (replacing) {
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.png"}));
        EXPECT_EQ(Slurp(dir / "a.png"), "earlier");
      } else {
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
      }
    }
  }
  // In a folder the run made, the output being written under its name goes.
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  const std::string mark = MarkPath("stall");
  Background spihost({"convert", input, "-o", dir / "new/"}, -1,
                     Launch().WithEnvironment(Shim(false, false, {{"SPIHOST_SHIM_STALL", mark}})));
  ASSERT_TRUE(WaitForFile(mark));
  ASSERT_TRUE(fs::exists(dir / "new/a.png"));  // half written, under its name
  ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
  spihost.Signal(SIGTERM);
  const Result run = spihost.Finish();
  unlink(mark.c_str());
  EXPECT_EQ(run.exitCode, 143) << run.err;
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
}

// Large emblems keep the workers decoding and encoding: an interrupt at
// whatever point leaves only whole outputs.
TEST(Interrupt, ABatchOfLargeEmblemsLeavesOnlyWholeOutputs) {
  Folder dir;
  for (int i = 0; i < 8; ++i) dir.Put("in/e" + std::to_string(i) + ".ebm", Large8(6000, 6000));
  Background spihost({"convert", "-j", "2", dir / "in", "-o", dir / "out"});
  ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  spihost.Signal(SIGINT);
  const Result run = spihost.Finish();
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("; interrupted by SIGINT, "), std::string::npos) << run.err;
  for (const auto& f : dir.Files()) {
    if (f.rfind("in/", 0) == 0) continue;
    SCOPED_TRACE(f);
    ASSERT_EQ(f.find(".part-"), std::string::npos);
    EXPECT_EQ(ReadPngFile(dir / f).width, 6000);
  }
}

TEST(Help, DocumentsTheExitCodesOfAnInterrupt) {
  const Result run = Spihost({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("130 interrupted by SIGINT"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("143 ended by SIGTERM"), std::string::npos) << run.out;
}


// The other signals whose default is to end a process (a terminal that
// hangs up, a timer, a user's signal) end it as cleanly, here where the
// file system has no unnamed files and the output has a temporary name.
TEST(Interrupt, EveryEndingSignalLeavesNoTemporaryFile) {
  for (const int number : {SIGHUP, SIGUSR1, SIGALRM, SIGQUIT, SIGUSR2}) {
    SCOPED_TRACE(strsignal(number));
    Folder dir;
    const std::string input = dir.Put("a.ebm", Distinct24());
    dir.Put("a.png", Text("earlier"));
    const std::string mark = MarkPath("stall");
    Background spihost({"convert", input}, -1, Launch().WithEnvironment(Shim(true, false, {{"SPIHOST_SHIM_STALL", mark}})));
    ASSERT_TRUE(WaitForFile(mark));
    // Signalled even where it does not take the signal: what it leaves
    // behind then is the fault.
    EXPECT_TRUE(spihost.WaitUntilItTakes({number})) << "the signal is left to its default";
    spihost.Signal(number);
    const Result run = spihost.Finish();
    unlink(mark.c_str());
    EXPECT_EQ(run.exitCode, 128 + number) << run.err;
    EXPECT_NE(run.err.find(std::string("interrupted by SIG") + sigabbrev_np(number) + ", 1 not done"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.png"}));
    EXPECT_EQ(Slurp(dir / "a.png"), "earlier");
  }
}

// A script's background job starts with SIGINT and SIGTERM ignored
// (trap '' INT TERM); spihost keeps them so and finishes its work.
TEST(Interrupt, ASignalIgnoredByTheParentStaysIgnored) {
  Folder dir;
  const std::string fifo = dir / "slow.ebm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  Background spihost({"convert", fifo, "-o", dir / "slow.png"}, -1, Launch().Ignoring({SIGINT, SIGTERM}));
  // Opening the FIFO waits for spihost to open it: it is then reading.
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  spihost.Signal(SIGINT);
  spihost.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Bytes emblem = Distinct24();
  // Had a signal ended spihost, the write finds no reader: a failure here,
  // not SIGPIPE ending the test.
  void (*const before)(int) = signal(SIGPIPE, SIG_IGN);
  const ssize_t written = write(writer, emblem.data(), emblem.size());
  signal(SIGPIPE, before);
  close(writer);
  const Result run = spihost.Finish();
  EXPECT_EQ(written, static_cast<ssize_t>(emblem.size())) << "spihost no longer reads: " << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadPngFile(dir / "slow.png"), 24, 24, Distinct);
}

// A signal while the inputs are still being listed (a large folder, here
// one whose listing never ends) gets its summary too.
TEST(Interrupt, ASignalWhileListingTheInputsIsReported) {
  for (const bool info : {false, true}) {
    SCOPED_TRACE(info ? "info --json" : "convert");
    Folder dir;
    dir.Put("in/a.ebm", Distinct24());
    const std::string mark = MarkPath("listing");
    const std::vector<std::string> args =
        info ? std::vector<std::string>{"info", "--json", dir / "in"}
             : std::vector<std::string>{"convert", dir / "a.ebm", dir / "in", "-o", dir / "out/"};
    if (!info) dir.Put("a.ebm", Distinct24());
    Background spihost(args, -1, Launch().WithEnvironment(Shim(false, false, {{"SPIHOST_SHIM_STALL_LISTING", mark}})));
    ASSERT_TRUE(WaitForFile(mark));
    ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
    spihost.Signal(SIGTERM);
    const Result run = spihost.Finish();
    unlink(mark.c_str());
    EXPECT_EQ(run.exitCode, 143) << run.err;
    if (info) {
      EXPECT_EQ(run.out, "[]\n");
    } else {
      EXPECT_NE(run.err.find("spihost: converted 0 of 1 found so far; interrupted by SIGTERM while listing the inputs"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}
}  // namespace
}  // namespace e2e
