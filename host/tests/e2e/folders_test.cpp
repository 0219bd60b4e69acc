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

// Trees deeper than a path can name (PATH_MAX), and deeper than a walk
// that recursed once a folder could go (about 15,000 folders crashed it,
// with a stack of 8 MiB, and sooner under the sanitizers): each folder is
// opened from the one above, the walk keeps no stack of its own frames,
// so the deepest emblem is converted, described and shown like any other,
// its picture in a folder as deep below the output folder.
TEST(Folders, ATreeOfAnyDepthIsWalkedFromFolderToFolder) {
  struct Case {
    const char* what;
    std::string step;
    int depth;
  };
  const Case cases[] = {{"deeper than a path can name", std::string(30, 'd'), 200},
                        {"deeper than a recursive walk could go", "d", 20000}};
  static_assert(200 * 31 > PATH_MAX, "the first tree must be deeper than a path can name");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder dir;
    dir.Put("tree/top.ebm", Distinct24());
    MakeChain(dir / "tree", c.step, c.depth, "deep.ebm", Distinct24());

    Result run = Spihost({"convert", "-r", dir / "tree", "-o", dir / "out/"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_NE(run.err.find("converted 2 of 2"), std::string::npos)
        << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
    ExpectPicture(ReadPngFile(dir / "out/top.png"), 24, 24, Distinct);
    std::string bytes;
    ASSERT_TRUE(ReadAtBottom(dir / "out", c.step, c.depth, "deep.png", &bytes)) << "the deepest picture is missing";
    ExpectPicture(ReadPng(bytes), 24, 24, Distinct);

    run = Spihost({"info", "-r", dir / "tree"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_NE(run.out.find("/deep.ebm: IsSupported 1;"), std::string::npos) << run.out.substr(0, 300);

    run = Spihost({"gallery", "-r", dir / "tree", "-o", dir / "g.html"});
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_NE(run.err.find("decoded 2 of 2"), std::string::npos)
        << run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0);
    // Too deep for the Folder's own removal.
    RemoveTree(dir / "tree");
    RemoveTree(dir / "out");
  }
}
}  // namespace
}  // namespace e2e
