// End-to-end tests of what spihost refuses and what fails: inputs that are
// not emblems or are damaged, outputs that cannot be written (a missing
// folder, a full disk, a file system without unnamed files), usage errors,
// and modules that are not import filters or hand over faulty pictures.
#include <gtest/gtest.h>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// Only the bit count is meant to be wrong here: 7 is none of the depths that the expected message
// lists.
Bytes BadBitCount() {
  fixture::Bmp bmp;
  bmp.bitCount = 7;
  bmp.pixels = Bytes(4, 0);
  return fixture::Emblem(bmp);
}

// Twelve 24-bit pixels take 36 bytes, already a multiple of four, so rows have no padding. Eight
// rows need 288 bytes and 287 are given; with the 40-byte header that makes 327 of the 328 that
// the message asks for.
Bytes PixelsShort() {
  fixture::Bmp bmp;
  bmp.width = 12;
  bmp.height = 8;
  bmp.pixels = Bytes(8 * 36 - 1, 0);  // rows of 36 bytes, the last one byte short
  return fixture::Emblem(bmp);
}

// The size field claims 124 bytes, and enough data follows that the refusal must come from the
// header's size and not from data running out.
Bytes V5Header() {
  fixture::Bmp bmp;
  bmp.infoSize = 124;
  bmp.pixels = Bytes(124, 0);  // the extent of the larger header lies within the data
  return fixture::Emblem(bmp);
}

// One byte past the limit: 14 bytes of file header, 40 of picture header and 9947 of pixels make
// 10001, where 10000 are allowed.
Bytes LongerThanAnEmblem() {
  fixture::Bmp bmp;
  bmp.pixels = Bytes(10001 - 14 - 40, 0);
  return fixture::Emblem(bmp);
}

// Changes only the second byte, so the header stays valid zlib: 0x78DA is 30938, which is 31 times
// 998. The refusal therefore rests on the two bytes an emblem must start with, not on a broken
// zlib header.
Bytes OtherZlibHeader() {
  Bytes e = Distinct24();
  e[1] = 0xDA;
  return e;
}

// Runs each input twice, once with the output beside it and once into a folder named by a trailing
// slash, and expects the same message, exit code 1 and an unchanged set of files both times.
TEST(Convert, EachFailingInputGetsItsMessageExitCodeAndNoOutput) {
  struct Case {
    const char* name;
    Bytes content;  // empty with `missing`: no file at all
    bool missing;
    const char* message;
  };
  // A damaged emblem's message says which check it fails (more cases in
  // the unit tests of the host's reading).
  const Case cases[] = {
      {"text.ebm", Text("hello, world"), false, "not an emblem: it does not start with the bytes 78 9C"},
      {"otherzlib.ebm", OtherZlibHeader(), false, "not an emblem: it does not start with the bytes 78 9C"},
      {"empty.ebm", {}, false, "not an emblem: it is empty"},
      {"adler.ebm", DamagedStream(), false,
       "damaged emblem: the data do not inflate: the stream's Adler-32 check does not match"},
      {"bitcount.ebm", BadBitCount(), false,
       "damaged emblem: the bit count 7 is not one of 1, 2, 4, 8, 16, 24 or 32"},
      {"extent.ebm", PixelsShort(), false,
       "damaged emblem: the extent is out of range: header 40 + pixels 288 (12 x 8 at 24 bits) need 328 bytes, "
       "but the picture holds 327 after its file header"},
      {"cut.ebm", Bytes{0x78, 0x9C, 0x00}, false, "damaged emblem: the data do not inflate: the stream is cut short"},
      {"v5.ebm", V5Header(), false, "damaged emblem: the BMP header is 124 bytes where 40 are read (a V5 header)"},
      {"long.ebm", LongerThanAnEmblem(), false,
       "damaged emblem: it inflates to more than 10000 bytes, the most an emblem may hold"},
      {"missing.ebm", {}, true, "cannot open the file: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    // A missing input gets a path only, so nothing exists under that name when spihost runs.
    const std::string input = c.missing ? dir / c.name : dir.Put(c.name, c.content);
    // Taken after the input is put there, so the comparison holds for the missing input as well,
    // whose set starts empty.
    const auto before = dir.Files();
    for (const bool toFolder : {false, true}) {
      const Result run = toFolder ? Spihost({"convert", input, "-o", dir / "out/"}) : Spihost({"convert", input});
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find(input + ": " + c.message), std::string::npos) << run.err;
      std::set<std::string> after = dir.Files();
      EXPECT_EQ(after, before) << "an output or a temporary file was left behind";
    }
  }
}

// The earlier a.png holds plain text and no picture, so any truncation or replacement by the
// failed run shows in its content.
TEST(Convert, AFailedConversionLeavesAnEarlierOutputAlone) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", DamagedStream());
  dir.Put("a.png", Text("earlier"));
  const Result run = Spihost({"convert", input});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Slurp(dir / "a.png"), "earlier");
}

// The path has no trailing slash, so it names a file whose parent folders do not exist. The input
// is a good emblem, which leaves the output as the only cause of failure.
TEST(Convert, AnOutputThatCannotBeWrittenIsAFailure) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  const Result run = Spihost({"convert", input, "-o", dir / "no/such/folder.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write the output"), std::string::npos) << run.err;
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
}

// The shim's first flag takes unnamed files away and its second makes writes fail for lack of
// space; only the first is set here.
TEST(Convert, WithoutUnnamedFilesTheOutputIsWrittenUnderATemporaryName) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Emblem24(5, 3, Distinct));
  for (int round = 0; round < 2; ++round) {  // a new output, then one replaced
    SCOPED_TRACE(round);
    const Result run = Spihost({"convert", input}, Launch().WithEnvironment(Shim(true, false)));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectPicture(ReadPngFile(dir / "a.png"), 5, 3, Distinct);
    // A temporary name left behind would be a third entry in this set.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.png"}));
  }
}

// Tries both ways of writing on a full disk. Input a has no earlier output and input b has one, so
// a single run shows that neither a partial file appears nor an old one is lost.
TEST(Convert, AWriteThatFailsHalfwayLeavesNoPartialFile) {
  for (const bool noUnnamedFiles : {false, true}) {
    SCOPED_TRACE(noUnnamedFiles ? "temporary name" : "unnamed file");
    Folder dir;
    const std::string input = dir.Put("a.ebm", Distinct24());
    const std::string other = dir.Put("b.ebm", Distinct24());
    dir.Put("b.png", Text("earlier"));
    const Result run = Spihost({"convert", input, other, "-o", dir.path().string()},
                               Launch().WithEnvironment(Shim(noUnnamedFiles, true)));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(input + ": cannot write the output: " + (dir / "a.png") + ": No space left on device"),
              std::string::npos)
        << run.err;
    // Both inputs are counted, so the first failed write does not end the batch.
    EXPECT_NE(run.err.find("failed 2 (cannot write the output 2)"), std::string::npos) << run.err;
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm", "b.png"}));
    EXPECT_EQ(Slurp(dir / "b.png"), "earlier");
  }
  // Into a folder the run makes, where outputs are made under their names.
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  const Result run = Spihost({"convert", input, "-o", dir / "new/"}, Launch().WithEnvironment(Shim(false, true)));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(input + ": cannot write the output: " + (dir / "new/a.png") + ": No space left on device"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
}

// Exit code 2 marks a command refused as written, as against 1 for work that failed. The inputs
// are good emblems, so a command wrongly accepted would leave a picture and change the set of
// files.
TEST(Convert, UsageErrorsExitWithTwoAndWriteNothing) {
  Folder dir;
  const std::string a = dir.Put("a.ebm", Distinct24());
  const std::string b = dir.Put("b.ebm", Distinct24());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"convert"},
      {"frobnicate", a},
      {"convert", "--bogus", a},
      {"convert", "--scale", "0", a},
      {"convert", "--scale", "x", a},
      {"convert", "-j", "0", a},
      {"convert", "--format", "gif", a},
      {"convert", "--transparent=12345g", a},
      {"convert", "--format", "bmp", "--transparent", a},
      {"convert", a, b, "-o", "-"},
      {"convert", "-"},
      {"convert", "-", "-", "-o", dir / "x"},
      {"convert", "--memory", "lots", a},
      {"convert", "--memory", "100K", a},
      // Less than any conversion takes: every one would fail.
      {"convert", "--memory", "2M", a},
      {"convert", "--memory", "1.5M", a},
      {"convert", "--"},
      {"plugin", "--", a},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& s : args) joined += s + " ";
    SCOPED_TRACE(joined);
    const Result run = Spihost(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm"}));
  }
  // The need prints as about 2.0 MiB and 2M is still refused, so the advice goes up to the next
  // whole number, 3M.
  const Result tooLittle = Spihost({"convert", "--memory", "2M", a});
  EXPECT_NE(tooLittle.err.find("--memory 2M is less than one conversion takes: an emblem of 24 x 24 pixels needs about "
                               "2.0 MiB with these settings; give at least 3M"),
            std::string::npos)
      << tooLittle.err;
  // The least that is taken converts such an emblem.
  const Result least = Spihost({"convert", "--memory", "3M", a});
  // Ties the advice to the behaviour: if the need grew past 3M, the message and this run would
  // have to change together.
  EXPECT_EQ(least.exitCode, 0) << least.err;
  ExpectPicture(ReadPngFile(dir / "a.png"), 24, 24, Distinct);
}

// Each module is tried by a conversion, with the option before the command, and by the plugin
// command, with the option after it. Both must give the same cause.
TEST(Plugin, RefusesAModuleThatIsNotAnImportFilterOrLacksAnExport) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  struct Case {
    std::string module;
    std::string message;
  };
  // The last two cases share one message: a path where nothing exists, and a file that exists but
  // is an emblem, not a module.
  const Case cases[] = {
      {UnderTest(FAKE_NOT_A_FILTER_PATH), "is not an import filter: it calls itself \"00AM\""},
      {UnderTest(FAKE_MISSING_EXPORT_PATH), "it lacks the export IsSupported"},
      {dir / "nothing.spi", "cannot load the plug-in " + (dir / "nothing.spi")},
      {input, "cannot load the plug-in " + input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--plugin", c.module, "convert", input},
          std::vector<std::string>{"plugin", "--plugin", c.module}}) {
      const Result run = Spihost(args);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
  }
}

// A module whose picture does not add up is reported, and its blocks are
// never read past their real sizes.
TEST(Plugin, AModuleThatHandsOverAFaultyPictureIsNotTrusted) {
  // The kind is handed to the fake module through an environment variable and picks the fault; the
  // message is the part of the error peculiar to that fault.
  struct Case {
    const char* kind;
    const char* message;
  };
  // Where 3000000 is expected, a row of 1000 pixels takes 3000 bytes, a multiple of four without
  // padding, and there are 1000 rows.
  const Case cases[] = {
      // The allocator may round a block of 16 bytes up: its real size is shown.
      {"short-pixels", "bytes where its header (1000 x 1000, 24-bit) needs 3000000"},
      {"lying-size", "bytes where its header (1000 x 1000, 24-bit) needs 3000000"},
      {"short-header", "too small for a 40-byte picture header"},
      {"header-size", "a picture header of 400 bytes in a block of"},
      {"bits", "a 32-bit picture with compression 0; this host reads uncompressed 24-bit pictures only"},
      {"width", "a picture header this host cannot read (100000 x 2, 1 planes)"},
  };
  // One folder serves all the cases, so the good picture has to come last: its out.png would fail
  // the check that no output exists.
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Result run = Spihost({"--plugin", UnderTest(FAKE_BAD_PICTURE_PATH), "convert", input, "-o", dir / "out.png"},
                               Launch().WithEnvironment({{"SPIHOST_FAKE_PICTURE", c.kind}}));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // This prefix, common to all the faults, shows that the picture was refused after the module
    // had loaded; the next check tells the faults apart.
    EXPECT_NE(run.err.find(input + ": unusable picture: the plug-in handed over a"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
  // The same module's good picture converts: the checks do not refuse it.
  const Result good = Spihost({"--plugin", UnderTest(FAKE_BAD_PICTURE_PATH), "convert", input, "-o", dir / "out.png"},
                              Launch().WithEnvironment({{"SPIHOST_FAKE_PICTURE", "good"}}));
  EXPECT_EQ(good.exitCode, 0) << good.err;
  // The width is that of the fake module's picture. The emblem is 24 pixels wide, so a 2 shows
  // that the output came from the module.
  EXPECT_EQ(ReadPngFile(dir / "out.png").width, 2);
}

}  // namespace
}  // namespace e2e
