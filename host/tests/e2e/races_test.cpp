// End-to-end tests of spihost with a second process renaming names under
// it: a swapper exchanges a file or folder with a symbolic link (one atomic
// renameat2 RENAME_EXCHANGE, over and over) while spihost runs, for a
// bounded number of runs. Whatever the swapper does, spihost writes,
// replaces and reads nothing but what it was named. The cases where the
// swapper is another user run it as nobody through setpriv when the tests
// run as root, and are skipped with the reason otherwise. Everything the
// tests protect ("root's file", "a root-only folder") is made by the test
// in its own temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// The swapper, running until the test ends.
class Swapper {
 public:
  Swapper(const std::string& one, const std::string& other, bool asNobody) {
    const std::string swapper = UnderTest(SWAPPER_PATH);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], 1);
      if (asNobody) {
        execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", swapper.c_str(), one.c_str(),
               other.c_str(), static_cast<char*>(nullptr));
      } else {
        execl(swapper.c_str(), swapper.c_str(), one.c_str(), other.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(ready[1]);
    char word[8] = {};
    running_ = pid_ > 0 && read(ready[0], word, sizeof word) > 0;
    close(ready[0]);
  }
  ~Swapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  bool running() const { return running_; }
  // Held still while the test looks at what the run did, so that its
  // looks are not themselves raced.
  void Pause() const {
    kill(pid_, SIGSTOP);
    int status = 0;
    waitpid(pid_, &status, WUNTRACED);
  }
  void Resume() const { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// A folder for one case that the other user can pass through.
struct Place {
  Folder dir;
  Place() { chmod(dir.path().c_str(), 0755); }
  std::string operator/(const std::string& name) const { return dir / name; }
};

void GiveToNobody(const std::string& path) { ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path; }

struct Seen {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  std::string content;
  bool operator==(const Seen& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && mode == o.mode && owner == o.owner &&
           content == o.content;
  }
};

// What stands at `path` (not following a link), and what a regular file
// holds: opened without blocking, since a swap can put a FIFO there.
Seen Look(const std::string& path) {
  Seen seen;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return seen;
  seen = {true, st.st_dev, st.st_ino, st.st_mode, st.st_uid, {}};
  if (!S_ISREG(st.st_mode)) return seen;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return seen;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == seen.inode) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) seen.content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return seen;
}

std::size_t CountFiles(const std::string& folder, const std::string& prefix = "") {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// A bounded number of runs: up to `most`, for at most a few seconds once
// `least` are done (a sanitizer's build starts each run far more slowly).
class Runs {
 public:
  Runs(int most, int least) : most_(most), least_(least), start_(std::chrono::steady_clock::now()) {}
  bool More(int done) const {
    if (done >= most_) return false;
    return done < least_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(4);
  }

 private:
  int most_;
  int least_;
  std::chrono::steady_clock::time_point start_;
};

void Report(const char* what, int bad, int runs) {
  std::printf("%s: %d bad runs of %d\n", what, bad, runs);
  ::testing::Test::RecordProperty("bad_runs", bad);
}

// Emblems named by number in `folder`, each a picture of its own.
std::vector<std::string> PutEmblems(const Place& place, const std::string& folder, const std::string& stem, int count,
                                    const std::string& extension = ".ebm") {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(place.dir.Put(folder + "/" + stem + std::to_string(i) + extension,
                                  Emblem24(2, 2, [i](int x, int y) { return Distinct(x + i, y); })));
  }
  return paths;
}

// 1. A shared folder with the sticky bit (as /tmp), root converting into
// it: another user swaps its own file at the output's name with its own
// link to a file of root's that is read-only to everyone else. Root's file
// stays as it was.
TEST(Races, AnotherUsersLinkInAStickyFolderIsNeverWrittenThrough) {
  if (const std::string why = NoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  Place place;
  const std::string input = place.dir.Put("a.ebm", Distinct24());
  const std::string secret = place / "secret";
  ASSERT_EQ(mkdir((place / "shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod((place / "shared").c_str(), 01777), 0);
  const std::string output = place / "shared/out.png";
  const std::string bait = place / "shared/bait";
  // Set again before each run: the other user's file and its link, root's
  // file as it was.
  auto plant = [&] {
    for (const std::string& p : {output, bait, secret}) unlink(p.c_str());
    { std::ofstream(secret) << "root's own"; }
    chmod(secret.c_str(), 0644);
    { std::ofstream(output) << "theirs"; }
    chmod(output.c_str(), 0666);
    GiveToNobody(output);
    ASSERT_EQ(symlink("../secret", bait.c_str()), 0);
    GiveToNobody(bait);
  };
  plant();
  Swapper swapper(output, bait, true);
  ASSERT_TRUE(swapper.running());
  const Runs runs(200, 10);
  int bad = 0;
  int run = 0;
  for (; runs.More(run); ++run) {
    swapper.Pause();
    plant();
    const Seen before = Look(secret);
    swapper.Resume();
    Spihost({"convert", input, "-o", output});
    swapper.Pause();
    if (!(Look(secret) == before)) ++bad;
    swapper.Resume();
  }
  Report("a link in a sticky folder", bad, run);
  EXPECT_EQ(bad, 0);
}

// 2. Root converting into a folder another user owns, who swaps it with a
// link to a root-only folder during a batch: nothing lands there.
TEST(Races, AFolderSwappedByAnotherUserForALinkSendsNothingElsewhere) {
  if (const std::string why = NoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  Place place;
  PutEmblems(place, "in", "e", 300);
  ASSERT_EQ(mkdir((place / "rootonly").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((place / "shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod((place / "shared").c_str(), 01777), 0);
  const std::string box = place / "shared/box";
  const std::string link = place / "shared/link";
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  GiveToNobody(box);
  ASSERT_EQ(symlink("../rootonly", link.c_str()), 0);
  GiveToNobody(link);

  Swapper swapper(box, link, true);
  ASSERT_TRUE(swapper.running());
  const Runs runs(8, 4);
  int bad = 0;
  int run = 0;
  std::size_t landed = 0;
  for (; runs.More(run); ++run) {
    const Result result = Spihost({"convert", "-q", "-j", "8", place / "in", "-o", box + "/"});
    swapper.Pause();
    const std::size_t there = CountFiles(place / "rootonly");
    if (there > landed) ++bad;
    landed = there;
    if (run == 0) std::printf("first run: exit %d, %s\n", result.exitCode, result.err.substr(0, 300).c_str());
    swapper.Resume();
  }
  Report("a folder another user owns, swapped for a link", bad, run);
  EXPECT_EQ(bad, 0) << landed << " pictures landed in the root-only folder";
}

// 3. The refusals hold while the name an output link leads to is swapped
// between a plain file and what must never be replaced: a read-only file,
// a FIFO, a device node, a link to standard output (a log here).
TEST(Races, WhatIsRefusedStaysRefusedWhileNamesAreSwapped) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;
  };
  const Case cases[] = {
      {"a read-only file",
       [](const std::string& p) {
         std::ofstream(p) << "read-only";
         return chmod(p.c_str(), 0444) == 0;
       }},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"a device node", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
      {"a link to standard output", [](const std::string& p) { return symlink("/proc/self/fd/1", p.c_str()) == 0; }},
  };
  constexpr int kRuns = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place place;
    const std::string input = place.dir.Put("a.ebm", Distinct24());
    const std::string plain = place / "t";
    const std::string kept = place / "u";
    // Set again before each run: a plain file and the object kept.
    auto plant = [&] {
      unlink(plain.c_str());
      unlink(kept.c_str());
      { std::ofstream(plain) << "plain"; }
      return c.make(kept);
    };
    if (!plant()) {
      if (std::string(c.what) == "a device node") {
        std::printf("skipped %s: mknod needs root (%s)\n", c.what, std::strerror(errno));
        continue;
      }
      FAIL() << "cannot make " << c.what << ": " << std::strerror(errno);
    }
    ASSERT_EQ(symlink("t", (place / "out.png").c_str()), 0);
    const std::string logPath = place.dir.Put("log", Text("the log"));
    const Seen logBefore = Look(logPath);
    Swapper swapper(plain, kept, false);
    ASSERT_TRUE(swapper.running());
    const Runs runs(kRuns, 5);
    int bad = 0;
    int run = 0;
    for (; runs.More(run); ++run) {
      swapper.Pause();
      ASSERT_TRUE(plant());
      const Seen before = Look(kept);
      swapper.Resume();
      const int log = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(log, 0);
      Spihost({"convert", input, "-o", place / "out.png"}, Launch().WritingTo(log));
      close(log);
      swapper.Pause();
      // The object kept stands at one of the two names, as it was.
      const Seen t = Look(plain);
      const Seen u = Look(kept);
      Seen found = t.inode == before.inode ? t : u;
      if (!(found == before) || !(Look(logPath) == logBefore)) ++bad;
      swapper.Resume();
    }
    Report(c.what, bad, run);
    EXPECT_EQ(bad, 0);
  }
}

// 4. The output folder swapped for a link to another folder during a
// batch: every picture of a run goes to the one folder that was opened,
// none is split off to the other.
TEST(Races, OneRunsPicturesAllGoToTheOneFolderItOpened) {
  Place place;
  PutEmblems(place, "in", "e", 300);
  const std::string out = place / "out";
  const std::string alias = place / "alias";
  const std::string other = place / "other";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(symlink("other", alias.c_str()), 0);
  Swapper swapper(out, alias, false);
  ASSERT_TRUE(swapper.running());
  const Runs runs(8, 4);
  int bad = 0;
  int run = 0;
  for (; runs.More(run); ++run) {
    const Result result = Spihost({"convert", "-q", "-j", "8", place / "in", "-o", out + "/"});
    swapper.Pause();
    const std::size_t inOther = CountFiles(other);
    std::size_t inOut = 0;
    for (const std::string& name : {out, alias}) {
      struct stat st {};
      if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) inOut = CountFiles(name);
    }
    const bool whole = (inOut == 300 && inOther == 0) || (inOut == 0 && inOther == 300);
    if (!whole || result.exitCode != 0) ++bad;
    // Emptied while still, for the next run.
    for (const std::string& name : {out, alias}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(name, error)) fs::remove(entry.path(), error);
    }
    swapper.Resume();
  }
  Report("the output folder swapped for a link", bad, run);
  EXPECT_EQ(bad, 0);
}

// 5. An output never replaces an input, though a swap during the batch
// makes the output folder the inputs' folder.
TEST(Races, NoOutputReplacesAnInputWhateverIsSwapped) {
  Place place;
  // Inputs named as their outputs will be, given by name.
  const std::vector<std::string> inputs = PutEmblems(place, "src", "e", 200, ".png");
  std::vector<Bytes> contents;
  for (const auto& input : inputs) contents.push_back(fixture::ReadFileBytes(input));
  const std::string out = place / "out";
  const std::string alias = place / "alias";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(symlink("src", alias.c_str()), 0);
  Swapper swapper(out, alias, false);
  ASSERT_TRUE(swapper.running());
  const Runs runs(8, 4);
  int bad = 0;
  int run = 0;
  std::size_t replaced = 0;
  for (; runs.More(run); ++run) {
    std::vector<std::string> args = {"convert", "-q", "-j", "8"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back("-o");
    args.push_back(out + "/");
    Spihost(args);
    swapper.Pause();
    std::size_t lost = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (fixture::ReadFileBytes(inputs[i]) != contents[i]) ++lost;
    }
    if (lost > 0) ++bad;
    replaced += lost;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (fixture::ReadFileBytes(inputs[i]) != contents[i]) fixture::WriteFileBytes(inputs[i], contents[i]);
    }
    // The output folder emptied, at whichever name it stands.
    for (const std::string& name : {out, alias}) {
      struct stat st {};
      std::error_code error;
      if (lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      for (const auto& entry : fs::directory_iterator(name, error)) fs::remove(entry.path(), error);
    }
    swapper.Resume();
  }
  Report("an input in the way of an output", bad, run);
  EXPECT_EQ(bad, 0) << replaced << " inputs were replaced";
}

// 6. -r with a subfolder swapped for a link out of the tree: nothing is
// read from outside (no picture of an outside emblem), nor written there.
TEST(Races, TheWalkNeverLeavesTheTree) {
  Place place;
  PutEmblems(place, "tree/sub", "e", 100);
  PutEmblems(place, "outside", "x", 100);
  const std::string sub = place / "tree/sub";
  const std::string link = place / "tree/link";
  ASSERT_EQ(symlink("../outside", link.c_str()), 0);
  Swapper swapper(sub, link, false);
  ASSERT_TRUE(swapper.running());
  const Runs runs(24, 4);
  int bad = 0;
  int run = 0;
  for (; runs.More(run); ++run) {
    const bool besideInputs = run % 2 == 0;
    if (besideInputs) {
      Spihost({"convert", "-q", "-r", place / "tree"});
    } else {
      Spihost({"convert", "-q", "-r", place / "tree", "-o", place / "out/"});
    }
    swapper.Pause();
    const std::size_t outsideRead = CountFiles(place / "out", "x");
    std::size_t outsideWritten = 0;
    for (const auto& entry : fs::directory_iterator(place / "outside")) {
      if (entry.path().extension() == ".png") ++outsideWritten;
    }
    if (outsideRead > 0 || outsideWritten > 0) ++bad;
    std::error_code error;
    fs::remove_all(place / "out", error);
    for (const auto& entry : fs::directory_iterator(place / "outside")) {
      if (entry.path().extension() == ".png") fs::remove(entry.path(), error);
    }
    swapper.Resume();
  }
  Report("a subfolder swapped for a link during -r", bad, run);
  EXPECT_EQ(bad, 0);
}

// 7. Without unnamed files, an output is written under a temporary name
// beside it: another user who makes files under the names it might take
// (in a shared folder, knowing the process's number) cannot stop it.
TEST(Races, NobodyCanTakeTheTemporaryNameInAdvance) {
  if (const std::string why = NoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  Place place;
  const std::string input = place.dir.Put("a.ebm", Distinct24());
  ASSERT_EQ(mkdir((place / "shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod((place / "shared").c_str(), 01777), 0);
  const std::string output = place / "shared/out.png";
  const std::string errors = place / "errors";
  const Runs runs(60, 6);
  int bad = 0;
  int run = 0;
  for (; runs.More(run); ++run) {
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) _exit(126);
      for (const auto& [name, value] : Shim(true, false)) setenv(name.c_str(), value.c_str(), 1);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (err >= 0) dup2(err, 2);
      const std::string program = SpihostPath();
      execl(program.c_str(), program.c_str(), "convert", "-q", input.c_str(), "-o", output.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(go[0]);
    // The names that the process's number and a count would give, made
    // empty and the other user's.
    std::vector<std::string> planted;
    for (int n = 0; n < 4; ++n) {
      const std::string name = place / ("shared/.out.png.part-" + std::to_string(pid) + "-" + std::to_string(n));
      { std::ofstream(name) << ""; }
      GiveToNobody(name);
      planted.push_back(name);
    }
    const char byte = 1;
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(output);
    for (const auto& name : planted) {
      ok = ok && fs::exists(name) && fs::file_size(name) == 0;
      fs::remove(name);
    }
    if (!ok) ++bad;
  }
  Report("temporary names made in advance", bad, run);
  EXPECT_EQ(bad, 0) << Slurp(errors);
}

}  // namespace
}  // namespace e2e
