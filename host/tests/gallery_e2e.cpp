// End-to-end tests of spihost gallery: its exit codes and what it leaves in
// the page's folder, on emblems made here. What the page looks like is
// checked in a browser (gallery_browser.py).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string err;
};

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/spihost-gallery-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = name;
  }
  ~Folder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Starts spihost with `args`, standard output and error to files in `work`,
// standard input empty; `whileRunning` is called with its process id.
Outcome Spihost(const Folder& work, const std::vector<std::string>& args, void (*whileRunning)(pid_t) = nullptr) {
  const std::string out = work / "stdout";
  const std::string err = work / "stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int in = open((work / "stdin").c_str(), O_RDONLY | O_CREAT, 0600);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(SPIHOST_PATH), const_cast<char*>("gallery")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(SPIHOST_PATH, argv.data());
    _exit(127);
  }
  if (whileRunning != nullptr) whileRunning(child);
  int status = 0;
  waitpid(child, &status, 0);
  Outcome r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes e = fixture::ReadFileBytes(err);
  r.err.assign(e.begin(), e.end());
  return r;
}

Bytes Picture(std::uint32_t seed) {
  return fixture::Emblem(fixture::PlainPicture(24, 24, 24, {}, [seed](int x, int row) {
    return fixture::Scatter(x, row, seed);
  }));
}

void WriteEmblems(const std::string& dir, const std::vector<std::pair<std::string, Bytes>>& files) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) ASSERT_TRUE(fixture::WriteFileBytes(fs::path(dir) / name, bytes));
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

std::set<std::string> Sheets(const std::string& dir) {
  std::set<std::string> sheets;
  for (const auto& name : Names(dir)) {
    if (name.rfind("sheet-", 0) == 0) sheets.insert(name);
  }
  return sheets;
}

std::string Text(const std::string& path) {
  const Bytes b = fixture::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

// Exit codes: every emblem shown, a refused one among them (the page still
// written, with the refusal), nothing to show, and command lines that
// cannot be carried out.
TEST(GalleryRun, ExitCodesAndWhatIsWritten) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> extra;  // arguments after the folder
    int exitCode;
    bool page;
    const char* inErrors;
  };
  const Bytes damaged = fixture::Emblem(fixture::PlainPicture(0, 24, 24, {}, fixture::Gradient));
  const std::vector<Case> cases = {
      {"every emblem decodes", {{"a.ebm", Picture(1)}, {"b.ebm", Picture(2)}}, {"-o", "PAGE"}, 0, true, ""},
      {"one refused", {{"a.ebm", Picture(1)}, {"bad.ebm", damaged}}, {"-o", "PAGE"}, 1, true,
       "damaged emblem: the width 0 is out of range (1 to 9999)"},
      {"no emblem in the folder", {}, {"-o", "PAGE"}, 1, false, "no emblems to show; no page written"},
      {"no page named", {{"a.ebm", Picture(1)}}, {}, 2, false, "--output is required"},
      {"the page a folder", {{"a.ebm", Picture(1)}}, {"-o", "DIR/"}, 2, false, "-o names the page to write"},
      {"the page on standard output", {{"a.ebm", Picture(1)}}, {"-o", "-"}, 2, false, "-o names the page to write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder work;
    const std::string in = work / "in";
    WriteEmblems(in, c.files);
    std::vector<std::string> args{"-q", in};
    for (const auto& a : c.extra) args.push_back(a == "PAGE" ? work / "g.html" : a == "DIR/" ? work / "in/" : a);
    const Outcome r = Spihost(work, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.inErrors), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(work / "g.html"), c.page);
    if (c.page) {
      EXPECT_EQ(Sheets(work / "g.html.files").size(), 2u);  // one sheet, as decoded and see-through
      const std::string page = Text(work / "g.html");
      for (const auto& [name, bytes] : c.files) EXPECT_NE(page.find(name), std::string::npos) << name;
      if (*c.inErrors != '\0') {
        EXPECT_NE(page.find("the width 0 is out of range"), std::string::npos);
        // A refused file's header is still read for its kind.
        EXPECT_NE(page.find("bad.ebm</bdi> <span class=\"k\">24-bit plain, "), std::string::npos) << page;
      }
    } else {
      EXPECT_FALSE(fs::exists(work / "g.html.files") && !Sheets(work / "g.html.files").empty());
    }
  }
}

// The summary counts what the module decoded; inputs may follow --, and
// one that starts with a dash is then a file.
TEST(GalleryRun, TheSummarySaysWhatWasDecodedAndInputsMayFollowTwoDashes) {
  Folder work;
  const Bytes damaged = fixture::Emblem(fixture::PlainPicture(0, 24, 24, {}, fixture::Gradient));
  WriteEmblems(work / "in", {{"-a.ebm", Picture(1)}, {"bad.ebm", damaged}});
  const Outcome r = Spihost(work, {"-o", work / "g.html", "--", work / "in/-a.ebm", work / "in/bad.ebm"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("spihost: decoded 1 of 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed 1 (damaged emblem 1)"), std::string::npos) << r.err;
  EXPECT_NE(Text(work / "g.html").find("-a.ebm"), std::string::npos);
}

// A second run under the same name replaces the page and removes the sheets
// only the first used; files of other kinds in the folder stay.
TEST(GalleryRun, ARerunRemovesOnlyTheSheetsItNoLongerUses) {
  Folder work;
  WriteEmblems(work / "in", {{"a.ebm", Picture(1)}});
  ASSERT_EQ(Spihost(work, {"-q", work / "in", "-o", work / "g.html"}).exitCode, 0);
  const std::set<std::string> first = Sheets(work / "g.html.files");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(fixture::WriteFileBytes(work / "g.html.files/notes.txt", Bytes{'k'}));

  // The same picture again: the same sheets under the same names.
  ASSERT_EQ(Spihost(work, {"-q", work / "in", "-o", work / "g.html"}).exitCode, 0);
  EXPECT_EQ(Sheets(work / "g.html.files"), first);

  WriteEmblems(work / "in", {{"a.ebm", Picture(3)}});
  ASSERT_EQ(Spihost(work, {"-q", work / "in", "-o", work / "g.html"}).exitCode, 0);
  const std::set<std::string> second = Sheets(work / "g.html.files");
  EXPECT_EQ(second.size(), 2u);
  for (const auto& name : first) EXPECT_EQ(second.count(name), 0u) << name;
  for (const auto& name : second) EXPECT_NE(Text(work / "g.html").find(name), std::string::npos) << name;
  EXPECT_TRUE(fs::exists(work / "g.html.files/notes.txt"));
}

// What stands at the page's name is checked as for convert's outputs: a
// read-only file and an input are left alone, and nothing is written.
TEST(GalleryRun, APageThatMayNotBeReplacedIsLeftAlone) {
  struct Case {
    const char* what;
    bool readOnly;
    bool pageIsInput;
    bool pageIsEmblem;  // an emblem that is not among the inputs
    const char* inErrors;
  };
  for (const Case& c : {Case{"read-only", true, false, false, "read-only; it was left alone"},
                        Case{"an input", false, true, false, "would replace the input"},
                        Case{"an emblem", false, false, true, "is an emblem (it starts with the bytes 78 9C)"}}) {
    SCOPED_TRACE(c.what);
    Folder work;
    WriteEmblems(work / "in", {{"a.ebm", Picture(1)}});
    const std::string page = c.pageIsInput ? work / "in/a.ebm" : work / "g.html";
    if (!c.pageIsInput) {
      ASSERT_TRUE(fixture::WriteFileBytes(page, c.pageIsEmblem ? Picture(2) : Bytes{'o', 'l', 'd'}));
    }
    const Bytes before = fixture::ReadFileBytes(page);
    if (c.readOnly) chmod(page.c_str(), 0444);
    const Outcome r = Spihost(work, {"-q", work / "in", "-o", page});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.inErrors), std::string::npos) << r.err;
    EXPECT_EQ(fixture::ReadFileBytes(page), before);
    EXPECT_TRUE(Sheets(work / (c.pageIsInput ? "in/a.ebm.files" : "g.html.files")).empty());
  }
}

// SIGTERM while an input is still being read (a FIFO nobody writes), after
// a sheet of this run was written: the run ends at once with 143, that
// sheet is taken back, and the page of an earlier run stays whole with its
// sheets.
TEST(GalleryRun, AnInterruptLeavesTheEarlierPageAndNoNewSheets) {
  Folder work;
  WriteEmblems(work / "in", {{"a.ebm", Picture(1)}});
  ASSERT_EQ(Spihost(work, {"-q", work / "in", "-o", work / "g.html"}).exitCode, 0);
  const Bytes page = fixture::ReadFileBytes(work / "g.html");
  const std::set<std::string> sheets = Sheets(work / "g.html.files");
  // A picture over 1024 pixels wide has a sheet of its own, written at once.
  WriteEmblems(work / "in", {{"b.ebm", fixture::Emblem(fixture::PlainPicture(1100, 2, 24, {}, fixture::Gradient))}});
  ASSERT_EQ(mkfifo((work / "z.ebm").c_str(), 0600), 0);
  const Outcome r = Spihost(work, {"-q", "-j", "1", work / "in", work / "z.ebm", "-o", work / "g.html"}, [](pid_t child) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGTERM);
  });
  EXPECT_EQ(r.exitCode, 143) << r.err;
  EXPECT_EQ(fixture::ReadFileBytes(work / "g.html"), page);
  EXPECT_EQ(Sheets(work / "g.html.files"), sheets);
}
