// End-to-end tests of folders: those that cannot be read, at any depth,
// those without emblems, names that are never made folders, and output
// folders that cannot be made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// spihost without the right to pass over permissions: as it stands for any
// user but root; for root without the capabilities that override them
// (the build folder stays within reach), else as the user nobody. Empty,
// with the reason, when none of these can run spihost here.
std::vector<std::string> WithoutOverridingPermissions(std::string* why) {
  if (geteuid() != 0) return {SpihostPath()};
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

TEST(Folders, AFolderThatCannotBeReadIsAFailureWithItsCause) {
  std::string why;
  const std::vector<std::string> spihost = WithoutOverridingPermissions(&why);
  if (spihost.empty()) GTEST_SKIP() << "root here, and spihost cannot be run without overriding permissions:" << why;
  Folder dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the user nobody writes its outputs here
  dir.Put("tree/ok.ebm", Distinct24());
  dir.Put("tree/locked/hidden.ebm", Distinct24());
  dir.Put("tree/secret.ebm", Distinct24());
  dir.Put("locked/x.ebm", Distinct24());
  for (const char* d : {"tree", "tree/locked", "locked"}) ASSERT_EQ(chmod((dir / d).c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "tree/ok.ebm").c_str(), 0644), 0);
  // No one may read these, their owner included.
  for (const char* d : {"tree/locked", "locked", "tree/secret.ebm"}) ASSERT_EQ(chmod((dir / d).c_str(), 0), 0);
  auto command = [&](std::vector<std::string> args) {
    std::vector<std::string> all = spihost;
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand(all);
  };
  Result run = command({"convert", "-r", dir / "tree", "-o", dir / "out/"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(dir / "tree/locked" + ": cannot read the folder: Permission denied"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(dir / "tree/secret.ebm" + ": cannot open the file: Permission denied"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("converted 1 of 2; failed 2 (cannot open the file 1, cannot read the folder 1)"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(dir / "out/ok.png"));

  run = command({"convert", dir / "locked", "-o", dir / "o/"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(dir / "locked" + ": cannot read the folder: Permission denied"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "o"));

  run = command({"info", "-r", dir / "tree"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(dir / "tree/locked" + ": cannot read the folder: Permission denied"), std::string::npos)
      << run.err;
  for (const char* d : {"tree/locked", "locked", "tree/secret.ebm"}) chmod((dir / d).c_str(), 0700);
}

TEST(Folders, AFolderWithoutEmblemsIsAFailureAndAFileNameIsNeverMadeAFolder) {
  Folder dir;
  fs::create_directories(dir / "empty");
  const std::string a = dir.Put("a.ebm", Distinct24());
  const std::string b = dir.Put("b.ebm", Distinct24());
  Result run = Spihost({"convert", dir / "empty", "-o", dir / "out/"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(dir / "empty" + ": no emblems in the folder: no files matching *.ebm"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("converted 0 of 0; failed 1 (no emblems in the folder 1)"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out"));

  for (const std::vector<std::string>& args : {std::vector<std::string>{"convert", dir / "empty", "-o", dir / "x.png"},
                                               std::vector<std::string>{"convert", a, b, "-o", dir / "both.PNG"},
                                               std::vector<std::string>{"convert", a, b, "-o", dir / "both.bmp"}}) {
    SCOPED_TRACE(args[args.size() - 1]);
    run = Spihost(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("names a file, but"), std::string::npos) << run.err;
  }
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm"}));
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  // Written as a folder, such a name is one.
  run = Spihost({"convert", a, b, "-o", dir / "both.png/"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "both.png/a.png"));
}

// An output folder that cannot be made says why (here: a file stands in
// its place).
TEST(Folders, AnOutputFolderThatCannotBeMadeSaysWhy) {
  Folder dir;
  dir.Put("in/top.ebm", Distinct24());
  const std::string input = dir.Put("in/sub/e.ebm", Distinct24());
  dir.Put("out/sub", Text("a file"));
  const Result run = Spihost({"convert", "-r", dir / "in", "-o", dir / "out/"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(input + ": cannot write the output: cannot create the folder " + (dir / "out/sub") +
                         ": Not a directory"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Slurp(dir / "out/sub"), "a file");
  ExpectPicture(ReadPngFile(dir / "out/top.png"), 24, 24, Distinct);
}

// A tree deeper than a path can name (PATH_MAX): each folder is opened
// from the one above, so the deepest emblem is converted like any other,
// into a folder as deep below the output folder.
TEST(Folders, AFolderTooDeepForAPathIsWalkedFromFolderToFolder) {
  Folder dir;
  dir.Put("tree/top.ebm", Distinct24());
  const std::string step(30, 'd');
  constexpr int kDepth = 200;  // 200 x 31 bytes: far past PATH_MAX
  static_assert(kDepth * 31 > PATH_MAX, "the tree must be deeper than a path can name");
  // Made folder by folder from the one above, as no path can reach the
  // deepest; the emblem at the bottom too.
  int at = open((dir / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(at, step.c_str(), 0755), 0) << std::strerror(errno);
    const int next = openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    ASSERT_GE(next, 0);
    at = next;
  }
  const Bytes emblem = Distinct24();
  const int deep = openat(at, "deep.ebm", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(deep, 0);
  ASSERT_EQ(write(deep, emblem.data(), emblem.size()), static_cast<ssize_t>(emblem.size()));
  close(deep);
  close(at);

  const Result run = Spihost({"convert", "-r", dir / "tree", "-o", dir / "out/"});
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("converted 2 of 2"), std::string::npos)
      << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
  ExpectPicture(ReadPngFile(dir / "out/top.png"), 24, 24, Distinct);
  at = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int i = 0; i < kDepth && at >= 0; ++i) {
    const int next = openat(at, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
  }
  ASSERT_GE(at, 0) << "the deepest output folder was not made";
  const int picture = openat(at, "deep.png", O_RDONLY | O_CLOEXEC);
  close(at);
  ASSERT_GE(picture, 0) << std::strerror(errno);
  std::string bytes(1 << 16, '\0');
  const ssize_t n = read(picture, bytes.data(), bytes.size());
  close(picture);
  ASSERT_GT(n, 0);
  bytes.resize(static_cast<std::size_t>(n));
  ExpectPicture(ReadPng(bytes), 24, 24, Distinct);
  // Too deep for the Folder's own removal.
  RunCommand({"rm", "-rf", dir / "tree", dir / "out"});
}
}  // namespace
}  // namespace e2e
