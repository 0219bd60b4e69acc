// End-to-end tests of spihost under the system's limits: on open files (a
// tree of many folders is walked, converted and shown with a few folders
// open at once), and on processes (worker threads that the system will
// not start lower the count instead of ending the run).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// 300 folders of one emblem each, walked under a limit of 64 open files,
// well below the number of folders: every emblem is converted into a
// folder of its own below the output folder, and shown on the page.
TEST(Limits, AWideTreeIsWalkedWithFewFilesOpen) {
  Folder dir;
  constexpr int kFolders = 300;
  for (int i = 0; i < kFolders; ++i) {
    dir.Put("tree/f" + std::to_string(i) + "/e.ebm", Emblem24(2, 2, [i](int x, int y) { return Distinct(x + i, y); }));
  }
  const Launch limited = Launch().Limited(RLIMIT_NOFILE, 64);
  Result run = Spihost({"convert", "-r", "-j", "4", dir / "tree", "-o", dir / "out/"}, limited);
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("converted 300 of 300"), std::string::npos) << run.err.substr(0, 2000);
  for (int i = 0; i < kFolders; i += 37) {
    ExpectPicture(ReadPngFile(dir / ("out/f" + std::to_string(i) + "/e.png")), 2, 2,
                  [i](int x, int y) { return Distinct(x + i, y); });
  }
  run = Spihost({"info", "-r", dir / "tree"}, limited);
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
  run = Spihost({"gallery", "-r", "-j", "4", dir / "tree", "-o", dir / "g.html"}, limited);
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("decoded 300 of 300"), std::string::npos) << run.err.substr(0, 2000);
  EXPECT_NE(Slurp(dir / "g.html").find("300 files: 300 decoded"), std::string::npos);
}

// A user of its own, so that no other test's processes count against its
// limit on processes: no name is needed for it.
constexpr uid_t kLoneUser = 64123;

// Run as that user under a limit on its processes (threads count), with
// -j 100: whatever threads the system will not start, each command says
// so, goes on with those it has (one at the least) and converts or shows
// every emblem; no output is left empty or half written.
TEST(Limits, WorkersThatCannotStartLowerTheCount) {
  if (const std::string why = NoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  // The lone user may not reach the build folder (a clone below a private
  // folder): it runs a copy of spihost and of the module beside it, in a
  // folder of the test's own.
  Folder bin;
  ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  const fs::path program = SpihostPath();
  for (const fs::path& file : {program, program.parent_path() / "Dadazava.spi"}) {
    std::error_code error;
    fs::copy_file(file, bin.path() / file.filename(), error);
    ASSERT_FALSE(error) << file << ": " << error.message();
  }
  const std::string spihost = (bin.path() / program.filename()).string();
  // 1: not even the thread that takes signals; 2: that thread alone; 4: a
  // few workers.
  for (const rlim_t processes : {rlim_t{1}, rlim_t{2}, rlim_t{4}}) {
    SCOPED_TRACE("at most " + std::to_string(processes) + " processes");
    Folder dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (int i = 0; i < 40; ++i) dir.Put("in/e" + std::to_string(i) + ".ebm", Distinct24());
    const std::vector<std::string> as = {"setpriv", "--reuid=" + std::to_string(kLoneUser),
                                         "--regid=" + std::to_string(kLoneUser), "--clear-groups", spihost};
    // The address sanitizer's leak check needs a thread of its own as the
    // process ends, which the limit denies it: it is left to every other
    // test.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const Environment environment = {
        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan != '\0' ? ":" : "") +
                             "detect_leaks=0"}};
    auto command = [&](std::vector<std::string> args) {
      std::vector<std::string> all = as;
      all.insert(all.end(), args.begin(), args.end());
      return RunCommand(all, Launch().Limited(RLIMIT_NPROC, processes).WithEnvironment(environment));
    };
    const Result convert = command({"convert", "-j", "100", dir / "in", "-o", dir / "out/"});
    const Result gallery = command({"gallery", "-j", "100", dir / "in", "-o", dir / "g.html"});
    if (convert.exitCode != 0 && convert.err.find("ThreadSanitizer") != std::string::npos) {
      GTEST_SKIP() << "the thread sanitizer's runtime needs a thread of its own: " << convert.err.substr(0, 300);
    }
    EXPECT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_NE(convert.err.find("converted 40 of 40"), std::string::npos) << convert.err;
    EXPECT_NE(convert.err.find("worker threads asked for (Resource temporarily unavailable); going on with"),
              std::string::npos)
        << convert.err;
    EXPECT_EQ(gallery.exitCode, 0) << gallery.err;
    EXPECT_NE(gallery.err.find("decoded 40 of 40"), std::string::npos) << gallery.err;
    for (int i = 0; i < 40; ++i) {
      ExpectPicture(ReadPngFile(dir / ("out/e" + std::to_string(i) + ".png")), 24, 24, Distinct);
    }
    std::set<std::string> expected = {"g.html", "g.html.files/sheets.list"};
    for (int i = 0; i < 40; ++i) {
      expected.insert("in/e" + std::to_string(i) + ".ebm");
      expected.insert("out/e" + std::to_string(i) + ".png");
    }
    std::set<std::string> files = dir.Files();
    for (auto at = files.begin(); at != files.end();) {
      at = at->rfind("g.html.files/sheet-", 0) == 0 ? files.erase(at) : std::next(at);
    }
    EXPECT_EQ(files, expected);
  }
}

}  // namespace
}  // namespace e2e
