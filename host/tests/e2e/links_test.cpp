// End-to-end tests of the links spihost meets on a path: the magic links
// of /proc (an open folder's /proc/self/fd/N and /dev/fd/N, another
// process's /proc/PID/root), which stand for an object and not for a path,
// are never followed, with openat2 and without it; and a link that
// another user planted in a folder spihost lists is followed only as
// links on the way are, when it is the user's own or root's.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// A folder held open by this process, and so by the spihost it starts
// (the descriptor is inherited): /proc/self/fd/N in spihost names it.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~HeldOpen() {
    if (fd_ >= 0) close(fd_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  int fd() const { return fd_; }
  std::string Proc() const { return "/proc/self/fd/" + std::to_string(fd_); }
  std::string DevFd() const { return "/dev/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Every way a magic link can stand in a path that spihost is given: the
// output folder, a folder input, the folder of a file input, the page;
// with openat2, and without it (the shim says the kernel has none), where
// every link of /proc is refused. Nothing is written anywhere, not even
// into the folder the link's text would name ("d (deleted)" for a folder
// that was removed while open).
TEST(Links, AMagicLinkOfProcIsNeverFollowed) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const Folder& dir, const HeldOpen& gone, const HeldOpen& in)> args;
    const char* inErrors;
  };
  const Case cases[] = {
      {"-o through /proc/self/fd/N of a removed folder",
       [](const Folder& dir, const HeldOpen& gone, const HeldOpen&) {
         return std::vector<std::string>{"convert", dir / "in/a.ebm", "-o", gone.Proc() + "/"};
       },
       "cannot create the folder"},
      {"-o through /dev/fd/N of a removed folder",
       [](const Folder& dir, const HeldOpen& gone, const HeldOpen&) {
         return std::vector<std::string>{"convert", dir / "in/a.ebm", "-o", gone.DevFd() + "/"};
       },
       "cannot create the folder"},
      {"-o through /proc/self/fd/N of a folder that is there",
       [](const Folder& dir, const HeldOpen&, const HeldOpen& in) {
         return std::vector<std::string>{"convert", dir / "in/a.ebm", "-o", in.Proc() + "/"};
       },
       "cannot create the folder"},
      {"a folder input through /proc/self/fd/N",
       [](const Folder& dir, const HeldOpen&, const HeldOpen& in) {
         return std::vector<std::string>{"convert", "-r", in.Proc(), "-o", dir / "out/"};
       },
       "cannot read the folder"},
      {"a file input through /dev/fd/N",
       [](const Folder& dir, const HeldOpen&, const HeldOpen& in) {
         return std::vector<std::string>{"convert", in.DevFd() + "/a.ebm", "-o", dir / "out.png"};
       },
       "cannot open the file"},
      {"info on a file through /proc/self/fd/N",
       [](const Folder&, const HeldOpen&, const HeldOpen& in) {
         return std::vector<std::string>{"info", in.Proc() + "/a.ebm"};
       },
       "cannot open the file"},
      {"the page through /proc/self/fd/N of a removed folder",
       [](const Folder& dir, const HeldOpen& gone, const HeldOpen&) {
         return std::vector<std::string>{"gallery", dir / "in/a.ebm", "-o", gone.Proc() + "/g.html"};
       },
       "cannot write the output"},
  };
  for (const bool withOpenat2 : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withOpenat2 ? "" : ", without openat2"));
      Folder dir;
      dir.Put("in/a.ebm", Distinct24());
      fs::create_directories(dir / "d");
      const HeldOpen gone(dir / "d");
      const HeldOpen in(dir / "in");
      ASSERT_GE(gone.fd(), 0);
      ASSERT_GE(in.fd(), 0);
      ASSERT_EQ(rmdir((dir / "d").c_str()), 0);
      const std::set<std::string> before = dir.Files();
      const Result run = Spihost(c.args(dir, gone, in), Launch().WithEnvironment(
                                                            withOpenat2 ? Environment{}
                                                                        : Shim(false, false, {{"SPIHOST_SHIM_NO_OPENAT2", "1"}})));
      const std::string said = run.err + run.out;  // info's lines go to standard output
      EXPECT_EQ(run.exitCode, 1) << said;
      EXPECT_NE(said.find(c.inErrors), std::string::npos) << said;
      EXPECT_NE(said.find(withOpenat2 ? "magic link" : "without openat2"), std::string::npos) << said;
      EXPECT_NE(said.find("it is not followed"), std::string::npos) << said;
      EXPECT_EQ(dir.Files(), before);
      EXPECT_FALSE(fs::exists(dir / "d (deleted)"));
    }
  }
  // Paths without a link of /proc are taken as ever, without openat2 too.
  Folder dir;
  const std::string a = dir.Put("in/a.ebm", Distinct24());
  const Result run =
      Spihost({"convert", a, "-o", dir / "out.png"}, Launch().WithEnvironment(Shim(false, false, {{"SPIHOST_SHIM_NO_OPENAT2", "1"}})));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadPngFile(dir / "out.png"), 24, 24, Distinct);
}

// Another mount namespace with a file system of its own on a folder: its
// root, /proc/PID/root, leads into that namespace, but the link's text is
// "/", which would name this namespace's folder of the same path.
// Nothing is written into either.
TEST(Links, AnotherProcesssRootIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own (unshare -m) needs root";
  Folder dir;
  const std::string mount = dir / "ns/mnt";
  fs::create_directories(mount);
  const std::string a = dir.Put("a.ebm", Distinct24());
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(ready[1], 1);
    execlp("unshare", "unshare", "-m", "--propagation", "private", "--", "sh", "-c",
           "mount -t tmpfs spihost-test \"$1\" && echo ready && exec sleep 60", "sh", mount.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char word[8] = {};
  const bool started = read(ready[0], word, sizeof word) > 0;
  close(ready[0]);
  if (!started) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    GTEST_SKIP() << "cannot make a mount namespace with a tmpfs here (unshare -m, mount -t tmpfs)";
  }
  const std::string theirs = "/proc/" + std::to_string(child) + "/root" + mount;
  const Result convert = Spihost({"convert", a, "-o", theirs + "/"});
  const Result gallery = Spihost({"gallery", a, "-o", theirs + "/g.html"});
  const bool theirsEmpty = fs::is_empty(theirs);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (const Result* run : {&convert, &gallery}) {
    EXPECT_EQ(run->exitCode, 1) << run->err;
    EXPECT_NE(run->err.find("/root is a magic link of /proc"), std::string::npos) << run->err;
  }
  EXPECT_TRUE(fs::is_empty(mount)) << "written into this namespace's folder";
  EXPECT_TRUE(theirsEmpty) << "written into the other namespace's folder";
}

// A folder that another user may write to, without the sticky bit (so the
// kernel's rule on links in shared folders does not apply): that user's
// links to a private emblem of root's, found by listing the folder, and
// one of root's own links that leads through one of theirs, are not
// followed; each is a failure that says so. Root's own links and plain
// files there are taken as ever.
TEST(Links, ALinkAnotherUserPlantedInAListedFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a link that another user owns can be made here only by root (lchown)";
  Folder dir;
  dir.Put("private/secret.ebm", Distinct24());
  dir.Put("private/mine.ebm", Emblem24(2, 2, Distinct));
  ASSERT_EQ(chmod((dir / "private").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir / "private/secret.ebm").c_str(), 0600), 0);
  dir.Put("shared/plain.ebm", Distinct24());
  ASSERT_EQ(chmod((dir / "shared").c_str(), 0777), 0);
  auto link = [&](const std::string& to, const std::string& name, bool theirs) {
    ASSERT_EQ(symlink(to.c_str(), (dir / name).c_str()), 0) << name;
    if (theirs) {
      ASSERT_EQ(lchown((dir / name).c_str(), kNobody, kNobody), 0) << name;
    }
  };
  link("../private/secret.ebm", "shared/x.ebm", true);
  link("../private/secret.ebm", "shared/hop", true);
  link("hop", "shared/chain.ebm", false);
  link("../private/mine.ebm", "shared/mine.ebm", false);
  const std::string refused = " is a symbolic link that another user owns (uid 65534); it is not followed";

  Result run = Spihost({"convert", "-r", dir / "shared"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(dir / "shared/x.ebm" + ": cannot open the file: x.ebm" + refused), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(dir / "shared/chain.ebm" + ": cannot open the file: hop" + refused), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("converted 2 of 4"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; failed 2 (cannot open the file 2)"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "shared/x.png"));
  EXPECT_FALSE(fs::exists(dir / "shared/chain.png"));
  ExpectPicture(ReadPngFile(dir / "shared/mine.png"), 2, 2, Distinct);
  ExpectPicture(ReadPngFile(dir / "shared/plain.png"), 24, 24, Distinct);

  run = Spihost({"info", "-r", dir / "shared"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find(dir / "shared/x.ebm" + ": cannot open the file: x.ebm" + refused), std::string::npos)
      << run.out;

  run = Spihost({"gallery", "-r", dir / "shared", "-o", dir / "g.html"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::string page = Slurp(dir / "g.html");
  EXPECT_NE(page.find("x.ebm" + refused), std::string::npos);
  EXPECT_NE(page.find("decoded to 2 different pictures"), std::string::npos);
}

}  // namespace
}  // namespace e2e
