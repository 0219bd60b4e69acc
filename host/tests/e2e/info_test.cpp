// End-to-end tests of spihost info and spihost plugin: what the module
// says and decodes, as lines and as JSON (read with nlohmann's JSON
// library), names shown safely on a terminal and given back from JSON,
// each input read once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// Runs spihost info and spihost plugin and compares what they print, as lines and as JSON, with
// what the test's emblems hold. Emblems come from files, standard input and a pipe. One input that
// does not decode makes the exit code 1, while the others are still reported. File names with
// control characters or bytes outside UTF-8 check that names cannot disturb a terminal or break
// the JSON, and that the JSON gives them back byte for byte.
TEST(Plugin, ShowsTheFourInformationStrings) {
  const Result run = Spihost({"plugin"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* s : {"0 interface 00IN\n", "1 name      RAGNAROK Online Embrem loader Ver 1.00\n",
                        "2 pattern   *.ebm\n", "3 type      RAGNAROK Online Embrem (*.ebm)\n"}) {
    EXPECT_NE(run.out.find(s), std::string::npos) << s << run.out;
  }
}

Bytes Indexed32() {
  fixture::Bmp bmp;
  bmp.width = 32;
  bmp.height = 32;
  bmp.bitCount = 8;
  // The count has to agree with the two palette entries below, and the pixels use only the indices
  // 0 and 1: x & 1 makes even columns black and odd ones white.
  bmp.clrUsed = 2;
  bmp.palette = fixture::Palette({0x000000, 0xFFFFFF});
  bmp.pixels = fixture::PlainRows(32, 32, 8, [](int x, int) { return static_cast<std::uint32_t>(x & 1); });
  return fixture::Emblem(bmp);
}

TEST(Info, SaysWhatTheModuleReportsAndWhatItDecodes) {
  Folder dir;
  // At 32 x 32 the emblem differs from the 24 x 24 that GetPictureInfo reports, so the expected
  // line shows which call each size comes from.
  const std::string big = dir.Put("big.ebm", Indexed32());
  // The last argument stores the rows from the top down, as the end of the expected line says.
  const std::string top = dir.Put("top.ebm", Emblem24(5, 3, Distinct, true));
  const std::string bad = dir.Put("bad.ebm", Text("hello"));
  const Result run = Spihost({"info", big, top, bad});
  EXPECT_EQ(run.exitCode, 1);  // bad.ebm does not decode
  EXPECT_NE(run.out.find(big + ": IsSupported 1; GetPictureInfo 0: 24 x 24, 24 bits; GetPicture 0: 32 x 32; "
                               "source 32 x 32, 8-bit plain, bottom-up\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(top + ": IsSupported 1; GetPictureInfo 0: 24 x 24, 24 bits; GetPicture 0: 5 x 3; "
                               "source 5 x 3, 24-bit plain, top-down\n"),
            std::string::npos)
      << run.out;
  // For a call that fails only its result is printed, here 2, with no size after it.
  EXPECT_NE(run.out.find(bad + ": IsSupported 0; GetPictureInfo 2; GetPicture 2: not an emblem"),
            std::string::npos)
      << run.out;

  const Result fromStdin = Spihost({"info", "--json", "-"}, Launch().WithInput(Indexed32()));
  EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  nlohmann::json j;
  ASSERT_NO_THROW(j = ParseInfoJson(fromStdin.out)) << fromStdin.out;
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 1u);
  const nlohmann::json& record = j[0];
  EXPECT_EQ(record["input"], "standard input");
  EXPECT_EQ(record["isSupported"], 1);
  // Whole objects are compared, so a field that is missing, added or renamed fails the test as
  // well as a wrong value.
  EXPECT_EQ(record["getPictureInfo"],
            (nlohmann::json{{"result", 0}, {"left", 0}, {"top", 0}, {"width", 24}, {"height", 24}, {"xDensity", 0},
                            {"yDensity", 0}, {"colorDepth", 24}, {"textInfo", false}}));
  EXPECT_EQ(record["getPicture"], (nlohmann::json{{"result", 0}, {"width", 32}, {"height", 32}}));
  EXPECT_EQ(record["source"], (nlohmann::json{{"width", 32}, {"height", 32}, {"bitCount", 8}, {"compression", 0},
                                              {"compressionName", "plain"}, {"topDown", false}}));
  // This counts the bytes of the compressed emblem as it was handed in, not of the picture it
  // inflates to.
  EXPECT_EQ(record["bytes"], Indexed32().size());
}


TEST(Names, ControlCharactersInANameAreShownEscaped) {
  Folder dir;
  // Printed raw, this sequence would set the title of a terminal's window; ESC opens it and BEL
  // ends it.
  const std::string title = dir.Put("x\x1b]0;TITLE\a.ebm", Text("nope"));
  // Printed raw, the line breaks would put a forged summary on a line of its own.
  const std::string forged = dir.Put("a\nspihost: converted 9 of 9\n.ebm", Text("nope"));
  Result run = Spihost({"convert", title, forged});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\a'), std::string::npos) << run.err;
  // The name is expected in the shell's $'...' form; each doubled backslash here is a single one
  // in the output.
  EXPECT_NE(run.err.find("$'" + dir.path().string() + "/x\\e]0;TITLE\\a.ebm': not an emblem"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\\nspihost: converted 9 of 9\\n.ebm': not an emblem"), std::string::npos) << run.err;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line, "spihost: converted 9 of 9");
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // test of the prefix.
    EXPECT_EQ(line.rfind("spihost: ", 0), 0u) << "a line that does not come from spihost: " << line;
  }
  run = Spihost({"info", title});
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("x\\e]0;TITLE\\a.ebm': IsSupported 0"), std::string::npos) << run.out;
}

TEST(Names, InfoJsonIsValidForANameThatIsNotUtf8AndGivesItBack) {
  Folder dir;
  // The bytes FF and FE never occur in UTF-8, so the name cannot go into JSON as it is.
  const std::string bad = dir.Put("bad\xff\xfe.ebm", Distinct24());
  // The quote, the backslash and the line break each need escaping inside a JSON string. This file
  // is no emblem, hence the exit code 1.
  const std::string odd = dir.Put("odd \"q\" \\\n.ebm", Text("nope"));
  const Result run = Spihost({"info", "--json", bad, odd});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> strings;
  ASSERT_NO_THROW(strings = StringsIn(ParseInfoJson(run.out))) << run.out;
  EXPECT_NE(std::find(strings.begin(), strings.end(), bad), strings.end()) << run.out;
  EXPECT_NE(std::find(strings.begin(), strings.end(), odd), strings.end()) << run.out;
  EXPECT_NE(run.out.find("bad\\udcff\\udcfe.ebm"), std::string::npos) << run.out;
}

// ------------------------------------------------------------ info reads once

TEST(Info, ReadsAPipeOnceAndGivesAFilesWholeSize) {
  Folder dir;
  const std::string fifo = dir / "pipe.ebm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const Bytes emblem = Distinct24();
  // Opening a FIFO for writing waits until a reader opens it, so the writer needs a thread of its
  // own beside the running spihost.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = write(fd, emblem.data(), emblem.size());
      // The reader sees the end of its input only once the writing end is closed.
      close(fd);
    }
  });
  Background reader({"info", fifo});  // a second open of the FIFO would wait for ever: Finish ends it
  Result run = reader.Finish();
  // The thread uses the emblem and the path by reference, so it has to end before they go out of
  // scope.
  writer.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(fifo + ": IsSupported 1; GetPictureInfo 0: 24 x 24, 24 bits; GetPicture 0: 24 x 24"),
            std::string::npos)
      << run.out;

  // A file of 2 GiB and more, mostly a hole, with an emblem at its start.
  const std::string big = dir.Put("big.ebm", emblem);
  // 2147483653 bytes, just past the 2147483647 that a signed 32-bit number can hold, so a size
  // kept in one would come out wrong.
  const std::uint64_t size = (std::uint64_t{2} << 30) + 5;
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(size)), 0);
  run = Spihost({"info", "--json", big});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json j = ParseInfoJson(run.out);
  EXPECT_EQ(j[0]["bytes"], size) << run.out;
  // The zeros after the emblem's stream do not keep it from being decoded.
  EXPECT_EQ(j[0]["getPicture"]["width"], 24) << run.out;
}

}  // namespace
}  // namespace e2e
