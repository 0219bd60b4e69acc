// End-to-end tests of the gallery's page and its sheet folder: each page
// keeps its sheets in a folder of its own (its whole name), the user's
// own, and removes only what its last run wrote there; two runs on one
// page never leave it naming a missing sheet; folders that fail are on
// the page; the page is never written over an emblem, whatever its zlib
// level, nor over an input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

Bytes Picture(int seed) { return Emblem24(4, 4, [seed](int x, int y) { return Distinct(x + seed, y + 3 * seed); }); }

// The sheets a page names (url("...") in its styles, the data: URL of
// its checkerboard left out), as paths beside the page.
std::vector<std::string> SheetsOf(const std::string& page) {
  std::vector<std::string> sheets;
  const std::string text = Slurp(page);
  static const std::regex url(R"re(url\("([^"]+)"\))re");
  for (auto at = std::sregex_iterator(text.begin(), text.end(), url); at != std::sregex_iterator(); ++at) {
    const std::string link = (*at)[1];
    if (link.rfind("data:", 0) != 0) sheets.push_back((fs::path(page).parent_path() / link).string());
  }
  return sheets;
}

// How many of the sheets a page names are missing; -1 when it names none.
int MissingSheets(const std::string& page) {
  const std::vector<std::string> sheets = SheetsOf(page);
  if (sheets.empty()) return -1;
  int missing = 0;
  for (const auto& sheet : sheets) missing += fs::is_regular_file(sheet) ? 0 : 1;
  return missing;
}

// Two pages whose names differ only after the stem (g.html, g.htm) keep
// their sheets apart: the second run leaves the first page whole. A
// rerun of a page removes the sheets of its last run that it no longer
// uses, and nothing else in its folder: not a file of the user's named
// like a sheet, nor any other.
TEST(GalleryPage, EachPageHasItsOwnSheetsAndRemovesOnlyItsOwn) {
  Folder dir;
  const std::string a = dir.Put("in/a.ebm", Picture(1));
  const std::string b = dir.Put("in/b.ebm", Picture(2));
  const std::string mine = dir.Put("g.html.files/sheet-0123456789abcdef.png", Text("the user's own"));
  dir.Put("g.html.files/notes.txt", Text("notes"));
  ASSERT_EQ(Spihost({"gallery", "-q", a, "-o", dir / "g.html"}).exitCode, 0);
  ASSERT_EQ(Spihost({"gallery", "-q", b, "-o", dir / "g.htm"}).exitCode, 0);
  EXPECT_EQ(MissingSheets(dir / "g.html"), 0);
  EXPECT_EQ(MissingSheets(dir / "g.htm"), 0);
  const std::vector<std::string> first = SheetsOf(dir / "g.html");
  EXPECT_NE(first, SheetsOf(dir / "g.htm"));

  ASSERT_EQ(Spihost({"gallery", "-q", b, "-o", dir / "g.html"}).exitCode, 0);
  EXPECT_EQ(MissingSheets(dir / "g.html"), 0);
  for (const auto& sheet : first) EXPECT_FALSE(fs::exists(sheet)) << sheet << " of the last run stays";
  EXPECT_EQ(Slurp(mine), "the user's own");
  EXPECT_EQ(Slurp(dir / "g.html.files/notes.txt"), "notes");
  EXPECT_EQ(MissingSheets(dir / "g.htm"), 0);
}

// Two runs on one page at once, each with pictures of its own: each waits
// for the other rather than removing its sheets, so the page that stands
// at the end names only sheets that are there. Bounded: a few rounds.
TEST(GalleryPage, TwoRunsOnOnePageAtOnceLeaveItWhole) {
  Folder dir;
  std::vector<std::string> one = {"gallery", "-q", "-o", dir / "c.html"};
  std::vector<std::string> other = one;
  for (int i = 0; i < 150; ++i) {
    one.push_back(dir.Put("one/e" + std::to_string(i) + ".ebm", Picture(i)));
    other.push_back(dir.Put("other/e" + std::to_string(i) + ".ebm", Picture(1000 + i)));
  }
  const auto start = std::chrono::steady_clock::now();
  int bad = 0;
  int round = 0;
  for (; round < 10 && (round < 3 || std::chrono::steady_clock::now() - start < std::chrono::seconds(6)); ++round) {
    Background first(one);
    Background second(other);
    const Result a = first.Finish();
    const Result b = second.Finish();
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    if (MissingSheets(dir / "c.html") != 0) ++bad;
  }
  std::printf("two runs at once: %d rounds of %d left the page naming missing sheets\n", bad, round);
  EXPECT_EQ(bad, 0);
}

// Folders that give nothing to show are on the page, each with its
// reason, and counted in its summary: one without emblems, and one that
// cannot be read (for root only without the capabilities that pass over
// permissions).
TEST(GalleryPage, FoldersThatFailAreOnThePage) {
  struct Case {
    const char* what;
    bool locked;
    const char* summary;
  };
  for (const Case& c : {Case{"a folder without emblems", false, "1 folder failed (no emblems in the folder 1)."},
                        Case{"and one that cannot be read", true,
                             "2 folders failed (cannot read the folder 1, no emblems in the folder 1)."}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> command = {SpihostPath()};
    if (c.locked) {
      std::string why;
      command = WithoutOverridingPermissions(&why);
      if (command.empty()) GTEST_SKIP() << "root here, and spihost cannot be run without overriding permissions:" << why;
    }
    Folder dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.Put("t/ok.ebm", Distinct24());
    fs::create_directories(dir / "empty");
    if (c.locked) {
      dir.Put("t/locked/hidden.ebm", Distinct24());
      ASSERT_EQ(chmod((dir / "t/locked").c_str(), 0), 0);
    }
    for (const std::string& arg : std::vector<std::string>{"gallery", "-r", dir / "t", dir / "empty", "-o", dir / "page.html"}) {
      command.push_back(arg);
    }
    const Result run = RunCommand(command);
    if (c.locked) chmod((dir / "t/locked").c_str(), 0700);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string page = Slurp(dir / "page.html");
    EXPECT_NE(page.find(c.summary), std::string::npos) << page.substr(0, 3000);
    EXPECT_NE(page.find("<strong>no emblems in the folder</strong>: no files matching *.ebm</p><ul><li>folder <bdi>" +
                        dir / "empty" + "</bdi>"),
              std::string::npos);
    if (c.locked) {
      EXPECT_NE(page.find("<strong>cannot read the folder</strong>: Permission denied</p><ul><li>folder <bdi>" +
                          dir / "t/locked" + "</bdi>"),
                std::string::npos);
    }
    EXPECT_NE(page.find("1 file: 1 decoded"), std::string::npos);
  }
}

// The page is never written over an emblem, whatever the level its zlib
// stream was made at, nor under an emblem's name (a file named "-o" among
// the emblems turns "spihost gallery *" into "-o a.ebm b.ebm c.ebm"), nor
// over any other zlib stream, nor over an input under another name.
TEST(GalleryPage, ThePageIsNeverWrittenOverAnEmblemOrAnInput) {
  fixture::Bmp bmp;
  bmp.width = 2;
  bmp.height = 2;
  bmp.pixels = fixture::PlainRows(2, 2, 24, [](int x, int row) { return Distinct(x, row); });
  const Bytes atLevel9 = fixture::Compress(fixture::BmpFile(bmp), 9);
  ASSERT_EQ(atLevel9[1], 0xDA);
  const Bytes otherZlib = fixture::Compress(Text("not a picture at all"), 1);
  ASSERT_EQ(otherZlib[1], 0x01);
  struct Case {
    const char* what;
    std::string page;          // in the folder
    Bytes content;             // what stands there before
    bool hardLinkToInput;      // the page is another name of the input b.ebm
    const char* inErrors;
  };
  const Case cases[] = {
      {"the shell's * with a file named -o", "a.ebm", atLevel9, false,
       "a.ebm has an emblem's name; no page is written under it"},
      {"an emblem at level 9", "g.html", atLevel9, false,
       "g.html is zlib data (it starts with the bytes 78 DA, a zlib stream's header"},
      {"zlib data at level 1", "g.html", otherZlib, false, "g.html is zlib data (it starts with the bytes 78 01"},
      {"an input under another name", "g.html", {}, true, "would replace the input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder dir;
    dir.Put("-o", {});
    dir.Put("b.ebm", Picture(2));
    dir.Put("c.ebm", Picture(3));
    if (c.hardLinkToInput) {
      ASSERT_EQ(link((dir / "b.ebm").c_str(), (dir / c.page).c_str()), 0);
    } else {
      dir.Put(c.page, c.content);
    }
    const std::string before = Slurp(dir / c.page);
    // As the shell expands * in the C locale: "-o" sorts first.
    const Result run = Spihost({"gallery", "-o", c.page, "b.ebm", "c.ebm"}, Launch().In(dir.path().string()));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.inErrors), std::string::npos) << run.err;
    EXPECT_EQ(Slurp(dir / c.page), before);
    std::set<std::string> expected = {"-o", "b.ebm", "c.ebm", c.page};
    EXPECT_EQ(dir.Files(), expected);
  }
}

// A shared folder (1777), where another user made the folder that the
// page's sheets would go into (under the name older pages used too), with
// a file of theirs named like a sheet: root's run uses neither folder,
// writes no page, and leaves their files as they were.
TEST(GalleryPage, AnotherUsersSheetFolderIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder that another user owns can be made here only by root (chown)";
  Folder dir;
  const std::string a = dir.Put("a.ebm", Distinct24());
  ASSERT_EQ(mkdir((dir / "box").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "box").c_str(), 01777), 0);
  for (const std::string folder : {"box/g.html.files", "box/g.files"}) {
    ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
    const std::string theirs = dir.Put(folder + "/sheet-0123456789abcdef.png", Text("theirs"));
    ASSERT_EQ(chown((dir / folder).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  }
  const Result run = Spihost({"gallery", a, "-o", dir / "box/g.html"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("cannot use the folder " + dir / "box/g.html.files" +
                         ": it belongs to another user (uid 65534), who could change the page's pictures; no page "
                         "written"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "box/g.html.files/sheet-0123456789abcdef.png",
                                                 "box/g.files/sheet-0123456789abcdef.png"}));
  EXPECT_EQ(Slurp(dir / "box/g.html.files/sheet-0123456789abcdef.png"), "theirs");
  EXPECT_EQ(Slurp(dir / "box/g.files/sheet-0123456789abcdef.png"), "theirs");
}

}  // namespace
}  // namespace e2e
