// End-to-end tests of spihost's conversions: pictures beside their inputs,
// in named files and folders, from standard input, scaled, as BMP, with
// alpha, the bundled samples, batches over many threads, the progress bar,
// and the words after "--".
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

TEST(Convert, WritesThePictureBesideTheInput) {
  struct Case {
    const char* what;
    int width;
    int height;
    bool topDown;
  };
  // A 24-bit row 24 pixels wide takes 72 bytes and needs no padding, while widths 5 and 7 take 15
  // and 21 bytes, which BMP pads to 16 and 24; a slip in the row step would shift the colours from
  // the second row on.
  for (const Case c : {Case{"24 x 24 bottom-up", 24, 24, false}, Case{"5 x 3 top-down", 5, 3, true},
                       Case{"7 x 2 bottom-up", 7, 2, false}}) {
    SCOPED_TRACE(c.what);
    Folder dir;
    const std::string input = dir.Put("guild.ebm", Emblem24(c.width, c.height, Distinct, c.topDown));
    const Result run = Spihost({"convert", input});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Comparing the whole listing also catches a stray or temporary file.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"guild.ebm", "guild.png"}));
    const Image image = ReadPngFile(dir / "guild.png");
    EXPECT_FALSE(image.hasAlpha);
    ExpectPicture(image, c.width, c.height, Distinct);
  }
}

TEST(Convert, WritesToANamedFile) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  const Result run = Spihost({"convert", input, "-o", dir / "picture.png"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadPngFile(dir / "picture.png"), 24, 24, Distinct);
  EXPECT_FALSE(fs::exists(dir / "a.png"));

  // A second run replaces the picture whole and leaves nothing else behind.
  const auto green = [](int, int) { return 0x00FF00u; };
  // The new picture is 3 x 2 against 24 x 24 before, so an old size or old pixels left in the file
  // would show.
  dir.Put("a.ebm", Emblem24(3, 2, green));
  const Result again = Spihost({"convert", input, "-o", dir / "picture.png"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  ExpectPicture(ReadPngFile(dir / "picture.png"), 3, 2, green);
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "picture.png"}));
}

TEST(Convert, FoldersTakeMatchingFilesInAnyCaseAndRecurseWithR) {
  Folder dir;
  const auto red = [](int, int) { return 0xFF0000u; };
  const auto blue = [](int, int) { return 0x0000FFu; };
  // Red and blue tell a.ebm and B.EBM apart in the output. a.ebm.bak holds a good emblem, so only
  // its name can keep it out.
  dir.Put("in/a.ebm", Emblem24(3, 3, red));
  dir.Put("in/B.EBM", Emblem24(3, 3, blue));
  dir.Put("in/notes.txt", Text("not an emblem"));
  dir.Put("in/a.ebm.bak", Distinct24());
  dir.Put("in/sub/deep.Ebm", Emblem24(2, 2, blue));

  Result run = Spihost({"convert", dir / "in", "-o", dir / "flat"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> files = dir.Files();
  EXPECT_TRUE(files.count("flat/a.png"));
  EXPECT_TRUE(files.count("flat/B.png"));
  EXPECT_FALSE(files.count("flat/sub/deep.png"));
  EXPECT_EQ(ReadPngFile(dir / "flat/B.png").Rgb(0, 0), 0x0000FFu);

  // With -r the path below the input folder is kept under the output folder: in/sub/deep.Ebm
  // becomes tree/sub/deep.png.
  run = Spihost({"convert", "-r", dir / "in", "-o", dir / "tree/"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  files = dir.Files();
  for (const char* f : {"tree/a.png", "tree/B.png", "tree/sub/deep.png"}) {
    EXPECT_TRUE(files.count(f)) << f;
  }
  EXPECT_FALSE(files.count("tree/notes.png"));
  // The name a.ebm.bak would get if its last extension were swapped for .png.
  EXPECT_FALSE(files.count("tree/a.ebm.png"));
  ExpectPicture(ReadPngFile(dir / "tree/sub/deep.png"), 2, 2, blue);

  // Without -o the pictures go beside the emblems.
  run = Spihost({"convert", "-r", dir / "in"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadPngFile(dir / "in/sub/deep.png"), 2, 2, blue);
  ExpectPicture(ReadPngFile(dir / "in/a.png"), 3, 3, red);
}

TEST(Convert, StandardInputToStandardOutput) {
  // Standard output is the picture itself here, and a PNG must open with its signature, so text
  // printed ahead of it would spoil the file.
  const Result run = Spihost({"convert", "-", "-o", "-"}, Launch().WithInput(Emblem24(5, 3, Distinct, true)));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadPng(run.out), 5, 3, Distinct);

  Folder dir;
  const Result toFile = Spihost({"convert", "-", "-o", dir / "blob.png"}, Launch().WithInput(Distinct24()));
  EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
  ExpectPicture(ReadPngFile(dir / "blob.png"), 24, 24, Distinct);
}

TEST(Convert, ScaleEnlargesByWholePixels) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Emblem24(5, 3, Distinct));
  Result run = Spihost({"convert", "--scale", "3", input});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The size given is the emblem's and the last argument is the scale: 5 x 3 at 3 makes a picture
  // of 15 x 9.
  ExpectPicture(ReadPngFile(dir / "a.png"), 5, 3, Distinct, 3);

  run = Spihost({"convert", "--scale", "4", "--format", "bmp", input});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadBmpFile(dir / "a.bmp"), 5, 3, Distinct, 4);
}

TEST(Convert, BmpOutput) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Emblem24(7, 2, Distinct));
  const Result run = Spihost({"convert", "--format", "bmp", input});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // --format bmp changes the extension too, and no PNG is written beside it.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.bmp"}));
  ExpectPicture(ReadBmpFile(dir / "a.bmp"), 7, 2, Distinct);
}

// One row of colours: which of them the game would show see-through.
TEST(Convert, TransparentFollowsTheGameRuleOrOneExactColour) {
  // The first five give F800F8 when masked with F8F8F8: in FC03FB, FC becomes F8, 03 becomes 00
  // and FB becomes F8. The next three miss it in one channel each: 08 in green, F0 in red, F0 in
  // blue. The last two are far off.
  const std::vector<std::uint32_t> colours = {0xFF00FF, 0xF800F8, 0xFF07FF, 0xFC03FB, 0xF807F8,
                                              0xF808F8, 0xF000F8, 0xF800F0, 0x000000, 0x123456};
  const int n = static_cast<int>(colours.size());
  const auto row = [&](int x, int) { return colours[static_cast<std::size_t>(x)]; };
  Folder dir;
  const std::string input = dir.Put("a.ebm", Emblem24(n, 1, row));

  struct Case {
    std::vector<std::string> args;
    std::set<std::uint32_t> seeThrough;
  };
  // The bare option applies the masked rule. A given colour matches exactly, so FF00FF leaves
  // F800F8 opaque; it may come as the next word or after an equals sign.
  const Case cases[] = {
      {{"--transparent"}, {0xFF00FF, 0xF800F8, 0xFF07FF, 0xFC03FB, 0xF807F8}},
      {{"--transparent", "123456"}, {0x123456}},
      {{"--transparent=FF00FF"}, {0xFF00FF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() == 1 ? c.args[0] : c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The input after the option, where a parser could take it for the colour.
    args.push_back(input);
    const Result run = Spihost(args);
    // Each case writes the same a.png, so a failed run must stop here, or the checks below would
    // read the picture of the case before.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image image = ReadPngFile(dir / "a.png");
    EXPECT_TRUE(image.hasAlpha);
    for (int x = 0; x < n; ++x) {
      const std::uint32_t colour = colours[static_cast<std::size_t>(x)];
      // See-through pixels keep their colour; only their alpha changes.
      EXPECT_EQ(image.Rgb(x, 0), colour);
      EXPECT_EQ(image.Alpha(x, 0), c.seeThrough.count(colour) ? 0 : 255) << std::hex << colour;
    }
  }
}

TEST(Convert, ABatchOverManyThreadsConvertsEveryGoodInputAndCountsTheRest) {
  Folder dir;
  constexpr int kGood = 300;
  // XOR with i gives the same pixel a different colour for each input, so a picture written under
  // another input's name is caught.
  const auto shade = [](int i) { return [i](int x, int y) { return Distinct(x, y) ^ static_cast<std::uint32_t>(i); }; };
  for (int i = 0; i < kGood; ++i) {
    dir.Put("cache/e" + std::to_string(i) + ".ebm", Emblem24(4, 4, shade(i)));
  }
  dir.Put("cache/bad1.ebm", Text("nope"));
  dir.Put("cache/bad2.ebm", Text("nope again"));
  dir.Put("cache/bad3.ebm", DamagedStream());
  const Result run = Spihost({"convert", "-j", "6", dir / "cache", "-o", dir / "png"});
  // The exit code is 1 although 300 inputs succeed; the loop below shows that the failures did not
  // stop the others.
  EXPECT_EQ(run.exitCode, 1);
  for (int i = 0; i < kGood; ++i) {
    ExpectPicture(ReadPngFile(dir / ("png/e" + std::to_string(i) + ".png")), 4, 4, shade(i));
  }
  EXPECT_NE(run.err.find("converted 300 of 303"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("failed 3 (damaged emblem 1, not an emblem 2)"), std::string::npos) << run.err;
  // Standard error is not a terminal here: no progress bar.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  // 303 inputs and 300 pictures: the failed inputs leave no file behind.
  EXPECT_EQ(dir.Files().size(), 303u + 300u);
}

// Opens a pseudo-terminal pair and closes it at once, just to learn whether the system grants one,
// which a sandbox may not. The descriptors are closed only after openpty succeeds.
bool TerminalAvailable() {
  int a = -1;
  int b = -1;
  if (openpty(&a, &b, nullptr, nullptr, nullptr) != 0) return false;
  close(a);
  close(b);
  return true;
}

TEST(Convert, AProgressBarOnlyWhenStandardErrorIsATerminal) {
  if (!TerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal here";
  Folder dir;
  for (int i = 0; i < 40; ++i) {
    dir.Put("cache/e" + std::to_string(i) + ".ebm", Distinct24());
  }
  const Result onTerminal = Spihost({"convert", "-j", "2", dir / "cache", "-o", dir / "png"}, Launch().WithTerminal());
  EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("\r["), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("/40 "), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find(" left"), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("converted 40 of 40"), std::string::npos) << onTerminal.err;

  const Result quiet = Spihost({"convert", "-q", dir / "cache", "-o", dir / "png"}, Launch().WithTerminal());
  EXPECT_EQ(quiet.exitCode, 0);
  // -q drops the closing summary as well as the bar, even on a terminal. The first run's pictures
  // are there already, and writing over them is no error.
  EXPECT_EQ(quiet.err, "");

  const Result piped = Spihost({"convert", dir / "cache", "-o", dir / "png"});
  // The opening bracket serves as the mark of the bar, so this check holds only while nothing else
  // on standard error prints one.
  EXPECT_EQ(piped.err.find('['), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find("converted 40 of 40"), std::string::npos) << piped.err;
}

TEST(Help, ExplainsTheTransparencyRuleAndGivesExamples) {
  Result run = Spihost({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("Examples:"), std::string::npos) << run.out;
  run = Spihost({"convert", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  // The mask that the bare option applies to a colour before comparing it.
  EXPECT_NE(run.out.find("f8f8f8"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--transparent RRGGBB"), std::string::npos) << run.out;
}

// Every bundled sample, whatever its depth and layout, converts to a 24 x 24
// picture of a shape on the game's see-through magenta.
TEST(Convert, TheBundledSamples) {
  Folder dir;
  const Result run = Spihost({"convert", "--transparent", SAMPLES_DIR, "-o", dir / "png"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() != ".ebm") continue;
    // Counted so that a folder without samples fails at the end instead of passing with no picture
    // checked.
    ++count;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const Image image = ReadPngFile(dir / ("png/" + name + ".png"));
    // Stops the test before the pixel reads below, which go up to column and row 23.
    ASSERT_EQ(image.width, 24);
    ASSERT_EQ(image.height, 24);
    // Magenta; from 5-bit channels it comes back as f800f8.
    EXPECT_EQ(image.Rgb(0, 0) & 0xF8F8F8u, 0xF800F8u) << std::hex << image.Rgb(0, 0);
    EXPECT_EQ(image.Alpha(0, 0), 0);
    EXPECT_EQ(image.Alpha(23, 23), 0);
    // Of 576 pixels more than 100 must be fully opaque, so a rule that made the whole picture
    // see-through would fail.
    int opaque = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) opaque += image.Alpha(x, y) == 255 ? 1 : 0;
    }
    EXPECT_GT(opaque, 100) << "the shape is missing";
  }
  EXPECT_GE(count, 5);
}


// After "--" every word is an input, wherever "--" stands: a name that
// starts with "-" is then a file, as for every tool of the system.
TEST(Arguments, EveryWordAfterTwoDashesIsAnInput) {
  Folder dir;
  const auto red = [](int, int) { return 0xFF0000u; };
  dir.Put("a.ebm", Distinct24());
  dir.Put("-b.ebm", Emblem24(2, 2, red));
  // The program runs inside the folder so that -b.ebm reaches it as a bare name; a full path would
  // start with a slash and never look like an option.
  const Launch here = Launch().In(dir.path().string());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"convert", "a.ebm", "--", "-b.ebm"},
                                               std::vector<std::string>{"convert", "--", "a.ebm", "-b.ebm"},
                                               std::vector<std::string>{"convert", "-q", "a.ebm", "--", "-b.ebm"}}) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    const Result run = Spihost(args, here);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectPicture(ReadPngFile(dir / "a.png"), 24, 24, Distinct);
    ExpectPicture(ReadPngFile(dir / "-b.png"), 2, 2, red);
    // Removed so that the next round has to write both pictures again.
    fs::remove(dir / "a.png");
    fs::remove(dir / "-b.png");
  }
  const Result info = Spihost({"info", "a.ebm", "--", "-b.ebm"}, here);
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("-b.ebm: IsSupported 1;"), std::string::npos) << info.out;
  // An option's name after "--" is a file name like any other.
  const Result notAnOption = Spihost({"convert", "a.ebm", "--", "--scale"}, here);
  // No file is named --scale here, so opening it fails, and the good a.ebm ahead of it does not
  // bring the exit code back to 0.
  EXPECT_EQ(notAnOption.exitCode, 1) << notAnOption.err;
  EXPECT_NE(notAnOption.err.find("--scale: cannot open the file: No such file or directory"), std::string::npos)
      << notAnOption.err;
}

}  // namespace
}  // namespace e2e
