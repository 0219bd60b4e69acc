// End-to-end tests of spihost: each runs the built program on emblems made
// here and reads what it writes back with libpng (or as a BMP file).
#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/emblem_builder.h"

namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

// ------------------------------------------------------------ running spihost

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs spihost with `args`; standard input is a pipe holding `input`,
// standard output and error are captured, standard error through a
// terminal when `errorToTerminal`.
Result Spihost(const std::vector<std::string>& args, const Bytes& input = {}, bool errorToTerminal = false,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  char outName[] = "/tmp/spihost-out-XXXXXX";
  char errName[] = "/tmp/spihost-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  int pipeFds[2];
  if (outFd < 0 || errFd < 0 || pipe(pipeFds) != 0) {
    throw std::runtime_error("cannot set up the child's files");
  }
  // An emblem is far smaller than a pipe's buffer, so it can be written first.
  if (!input.empty() &&
      write(pipeFds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("cannot fill the pipe");
  }
  close(pipeFds[1]);
  int terminal = -1;
  int terminalSide = -1;
  if (errorToTerminal && openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[0], 0);
    dup2(outFd, 1);
    dup2(errorToTerminal ? terminalSide : errFd, 2);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string program = SPIHOST_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[0]);
  std::string fromTerminal;
  std::thread reader;
  if (errorToTerminal) {
    close(terminalSide);
    // Read while the child writes, so that it never waits on a full terminal.
    reader = std::thread([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(terminal, buffer, sizeof buffer)) > 0) fromTerminal.append(buffer, static_cast<std::size_t>(n));
    });
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (errorToTerminal) {
    reader.join();
    close(terminal);
  }
  close(outFd);
  close(errFd);
  Result run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = Slurp(outName);
  run.err = errorToTerminal ? fromTerminal : Slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

// ------------------------------------------------------------ pictures

// RGBA pixels, rows from the top, as a viewer shows them.
struct Image {
  int width = 0;
  int height = 0;
  bool hasAlpha = false;
  std::vector<std::uint8_t> rgba;

  std::uint32_t Rgb(int x, int y) const {
    const std::uint8_t* p = &rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x))];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
  int Alpha(int x, int y) const {
    return rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) + 3];
  }
};

Image ReadPng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    throw std::runtime_error(std::string("not a PNG: ") + image.message);
  }
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("damaged PNG: ") + image.message);
  }
  return out;
}

Image ReadPngFile(const fs::path& path) { return ReadPng(Slurp(path.string())); }

std::uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// A 24-bit BMP file as spihost writes it, read by hand.
Image ReadBmpFile(const fs::path& path) {
  const std::string b = Slurp(path.string());
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw std::runtime_error("not a BMP");
  Image out;
  out.width = static_cast<int>(Le32(b, 18));
  const auto height = static_cast<std::int32_t>(Le32(b, 22));
  out.height = height < 0 ? -height : height;
  if (static_cast<std::uint8_t>(b[28]) != 24 || Le32(b, 30) != 0) throw std::runtime_error("not 24-bit");
  const std::size_t offset = Le32(b, 10);
  const std::size_t stride = (3 * static_cast<std::size_t>(out.width) + 3) & ~std::size_t{3};
  if (Le32(b, 2) != b.size() || offset + stride * static_cast<std::size_t>(out.height) != b.size()) {
    throw std::runtime_error("BMP sizes do not add up");
  }
  for (int y = 0; y < out.height; ++y) {
    const int stored = height > 0 ? out.height - 1 - y : y;
    for (int x = 0; x < out.width; ++x) {
      const std::size_t at = offset + static_cast<std::size_t>(stored) * stride + 3 * static_cast<std::size_t>(x);
      out.rgba.push_back(static_cast<std::uint8_t>(b[at + 2]));
      out.rgba.push_back(static_cast<std::uint8_t>(b[at + 1]));
      out.rgba.push_back(static_cast<std::uint8_t>(b[at]));
      out.rgba.push_back(255);
    }
  }
  return out;
}

// ------------------------------------------------------------ emblems

using ColourAt = std::function<std::uint32_t(int x, int yFromTop)>;

// Every pixel a different colour, so that a swap or a flip shows.
std::uint32_t Distinct(int x, int y) {
  return static_cast<std::uint32_t>((x * 37 + 5) & 0xFF) << 16 |
         static_cast<std::uint32_t>((y * 29 + 3) & 0xFF) << 8 | static_cast<std::uint32_t>((x * 7 + y * 11) & 0xFF);
}

// A 24-bit emblem showing colour(x, y) with y from the top, its rows stored
// bottom-up or top-down.
Bytes Emblem24(int width, int height, const ColourAt& colour, bool topDown = false) {
  fixture::Bmp bmp;
  bmp.width = width;
  bmp.height = topDown ? -height : height;
  bmp.pixels = fixture::PlainRows(width, height, 24, [&](int x, int row) {
    return colour(x, topDown ? row : height - 1 - row);
  });
  return fixture::Emblem(bmp);
}

Bytes Distinct24() { return Emblem24(24, 24, Distinct); }

void ExpectPicture(const Image& image, int width, int height, const ColourAt& colour, int scale = 1) {
  ASSERT_EQ(image.width, width * scale);
  ASSERT_EQ(image.height, height * scale);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      ASSERT_EQ(image.Rgb(x, y), colour(x / scale, y / scale)) << "at " << x << "," << y;
    }
  }
}

// ------------------------------------------------------------ folders

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "spihost-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string Put(const std::string& name, const Bytes& content) const {
    const fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return p.string();
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Every file below the folder, as paths relative to it.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(path_)) {
      if (e.is_regular_file()) out.insert(e.path().lexically_relative(path_).string());
    }
    return out;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ------------------------------------------------------------ converting

TEST(Convert, WritesThePictureBesideTheInput) {
  struct Case {
    const char* what;
    int width;
    int height;
    bool topDown;
  };
  for (const Case c : {Case{"24 x 24 bottom-up", 24, 24, false}, Case{"5 x 3 top-down", 5, 3, true},
                       Case{"7 x 2 bottom-up", 7, 2, false}}) {
    SCOPED_TRACE(c.what);
    Folder dir;
    const std::string input = dir.Put("guild.ebm", Emblem24(c.width, c.height, Distinct, c.topDown));
    const Result run = Spihost({"convert", input});
    EXPECT_EQ(run.exitCode, 0) << run.err;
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

  run = Spihost({"convert", "-r", dir / "in", "-o", dir / "tree/"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  files = dir.Files();
  for (const char* f : {"tree/a.png", "tree/B.png", "tree/sub/deep.png"}) {
    EXPECT_TRUE(files.count(f)) << f;
  }
  EXPECT_FALSE(files.count("tree/notes.png"));
  EXPECT_FALSE(files.count("tree/a.ebm.png"));
  ExpectPicture(ReadPngFile(dir / "tree/sub/deep.png"), 2, 2, blue);

  // Without -o the pictures go beside the emblems.
  run = Spihost({"convert", "-r", dir / "in"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadPngFile(dir / "in/sub/deep.png"), 2, 2, blue);
  ExpectPicture(ReadPngFile(dir / "in/a.png"), 3, 3, red);
}

TEST(Convert, StandardInputToStandardOutput) {
  const Result run = Spihost({"convert", "-", "-o", "-"}, Emblem24(5, 3, Distinct, true));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectPicture(ReadPng(run.out), 5, 3, Distinct);

  Folder dir;
  const Result toFile = Spihost({"convert", "-", "-o", dir / "blob.png"}, Distinct24());
  EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
  ExpectPicture(ReadPngFile(dir / "blob.png"), 24, 24, Distinct);
}

TEST(Convert, ScaleEnlargesByWholePixels) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Emblem24(5, 3, Distinct));
  Result run = Spihost({"convert", "--scale", "3", input});
  EXPECT_EQ(run.exitCode, 0) << run.err;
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
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.bmp"}));
  ExpectPicture(ReadBmpFile(dir / "a.bmp"), 7, 2, Distinct);
}

// One row of colours: which of them the game would show see-through.
TEST(Convert, TransparentFollowsTheGameRuleOrOneExactColour) {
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
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Image image = ReadPngFile(dir / "a.png");
    EXPECT_TRUE(image.hasAlpha);
    for (int x = 0; x < n; ++x) {
      const std::uint32_t colour = colours[static_cast<std::size_t>(x)];
      EXPECT_EQ(image.Rgb(x, 0), colour);
      EXPECT_EQ(image.Alpha(x, 0), c.seeThrough.count(colour) ? 0 : 255) << std::hex << colour;
    }
  }
}

// ------------------------------------------------------------ failures

Bytes BadBitCount() {
  fixture::Bmp bmp;
  bmp.bitCount = 7;
  bmp.pixels = Bytes(4, 0);
  return fixture::Emblem(bmp);
}

Bytes DamagedStream() {
  Bytes e = Distinct24();
  e[e.size() - 1] ^= 0xFF;  // the Adler-32 trailer
  return e;
}

Bytes OtherZlibHeader() {
  Bytes e = Distinct24();
  e[1] = 0xDA;
  return e;
}

TEST(Convert, EachFailingInputGetsItsMessageExitCodeAndNoOutput) {
  struct Case {
    const char* name;
    Bytes content;  // empty with `missing`: no file at all
    bool missing;
    const char* message;
  };
  const std::string damaged =
      "damaged emblem: the data do not inflate, or the picture inside is not a BMP this plug-in reads";
  const Case cases[] = {
      {"text.ebm", Text("hello, world"), false, "not an emblem: it does not start with the bytes 78 9C"},
      {"otherzlib.ebm", OtherZlibHeader(), false, "not an emblem: it does not start with the bytes 78 9C"},
      {"empty.ebm", {}, false, "not an emblem: it is empty"},
      {"adler.ebm", DamagedStream(), false, damaged.c_str()},
      {"bitcount.ebm", BadBitCount(), false, damaged.c_str()},
      {"cut.ebm", Bytes{0x78, 0x9C, 0x00}, false, damaged.c_str()},
      {"missing.ebm", {}, true, "cannot open the file: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const std::string input = c.missing ? dir / c.name : dir.Put(c.name, c.content);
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

TEST(Convert, AFailedConversionLeavesAnEarlierOutputAlone) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", DamagedStream());
  dir.Put("a.png", Text("earlier"));
  const Result run = Spihost({"convert", input});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Slurp(dir / "a.png"), "earlier");
}

TEST(Convert, AnOutputThatCannotBeWrittenIsAFailure) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  const Result run = Spihost({"convert", input, "-o", dir / "no/such/folder.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write the output"), std::string::npos) << run.err;
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
}

// The file system fails under spihost, through a preloaded shim.
std::vector<std::pair<std::string, std::string>> Shim(bool noUnnamedFiles, bool fullDisk) {
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The shim comes before the sanitizer's runtime in the list of libraries.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return {{"LD_PRELOAD", IO_SHIM_PATH},
          {"ASAN_OPTIONS", asan},
          {"SPIHOST_SHIM_NO_TMPFILE", noUnnamedFiles ? "1" : "0"},
          {"SPIHOST_SHIM_FULL_DISK", fullDisk ? "1" : "0"}};
}

TEST(Convert, WithoutUnnamedFilesTheOutputIsWrittenUnderATemporaryName) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Emblem24(5, 3, Distinct));
  for (int round = 0; round < 2; ++round) {  // a new output, then one replaced
    SCOPED_TRACE(round);
    const Result run = Spihost({"convert", input}, {}, false, Shim(true, false));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectPicture(ReadPngFile(dir / "a.png"), 5, 3, Distinct);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.png"}));
  }
}

TEST(Convert, AWriteThatFailsHalfwayLeavesNoPartialFile) {
  for (const bool noUnnamedFiles : {false, true}) {
    SCOPED_TRACE(noUnnamedFiles ? "temporary name" : "unnamed file");
    Folder dir;
    const std::string input = dir.Put("a.ebm", Distinct24());
    const std::string other = dir.Put("b.ebm", Distinct24());
    dir.Put("b.png", Text("earlier"));
    const Result run = Spihost({"convert", input, other, "-o", dir.path().string()}, {}, false,
                               Shim(noUnnamedFiles, true));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(input + ": cannot write the output: " + (dir / "a.png") + ": No space left on device"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("failed 2 (cannot write the output 2)"), std::string::npos) << run.err;
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm", "b.png"}));
    EXPECT_EQ(Slurp(dir / "b.png"), "earlier");
  }
}

TEST(Convert, ClashingOutputNamesFailRatherThanOverwrite) {
  Folder dir;
  const auto red = [](int, int) { return 0xFF0000u; };
  const std::string first = dir.Put("one/a.ebm", Emblem24(2, 2, red));
  const std::string second = dir.Put("two/a.ebm", Distinct24());
  const Result run = Spihost({"convert", first, second, "-o", dir / "out"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(second + ": clashing output names"), std::string::npos) << run.err;
  ExpectPicture(ReadPngFile(dir / "out/a.png"), 2, 2, red);

  // Nor does an output replace its own input.
  const std::string before = Slurp(first);
  const Result onItself = Spihost({"convert", first, "-o", first});
  EXPECT_EQ(onItself.exitCode, 1);
  EXPECT_NE(onItself.err.find("would replace the input"), std::string::npos) << onItself.err;
  EXPECT_EQ(Slurp(first), before);
}

TEST(Convert, ABatchOverManyThreadsConvertsEveryGoodInputAndCountsTheRest) {
  Folder dir;
  constexpr int kGood = 300;
  const auto shade = [](int i) { return [i](int x, int y) { return Distinct(x, y) ^ static_cast<std::uint32_t>(i); }; };
  for (int i = 0; i < kGood; ++i) {
    dir.Put("cache/e" + std::to_string(i) + ".ebm", Emblem24(4, 4, shade(i)));
  }
  dir.Put("cache/bad1.ebm", Text("nope"));
  dir.Put("cache/bad2.ebm", Text("nope again"));
  dir.Put("cache/bad3.ebm", DamagedStream());
  const Result run = Spihost({"convert", "-j", "6", dir / "cache", "-o", dir / "png"});
  EXPECT_EQ(run.exitCode, 1);
  for (int i = 0; i < kGood; ++i) {
    ExpectPicture(ReadPngFile(dir / ("png/e" + std::to_string(i) + ".png")), 4, 4, shade(i));
  }
  EXPECT_NE(run.err.find("converted 300 of 303"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("failed 3 (damaged emblem 1, not an emblem 2)"), std::string::npos) << run.err;
  // Standard error is not a terminal here: no progress bar.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_EQ(dir.Files().size(), 303u + 300u);
}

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
  const Result onTerminal = Spihost({"convert", "-j", "2", dir / "cache", "-o", dir / "png"}, {}, true);
  EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("\r["), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("/40 "), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find(" left"), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("converted 40 of 40"), std::string::npos) << onTerminal.err;

  const Result quiet = Spihost({"convert", "-q", dir / "cache", "-o", dir / "png"}, {}, true);
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");

  const Result piped = Spihost({"convert", dir / "cache", "-o", dir / "png"});
  EXPECT_EQ(piped.err.find('['), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find("converted 40 of 40"), std::string::npos) << piped.err;
}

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
}

TEST(Help, ExplainsTheTransparencyRuleAndGivesExamples) {
  Result run = Spihost({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("Examples:"), std::string::npos) << run.out;
  run = Spihost({"convert", "--help"});
  EXPECT_EQ(run.exitCode, 0);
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
    ++count;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const Image image = ReadPngFile(dir / ("png/" + name + ".png"));
    ASSERT_EQ(image.width, 24);
    ASSERT_EQ(image.height, 24);
    // Magenta; from 5-bit channels it comes back as f800f8.
    EXPECT_EQ(image.Rgb(0, 0) & 0xF8F8F8u, 0xF800F8u) << std::hex << image.Rgb(0, 0);
    EXPECT_EQ(image.Alpha(0, 0), 0);
    EXPECT_EQ(image.Alpha(23, 23), 0);
    int opaque = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) opaque += image.Alpha(x, y) == 255 ? 1 : 0;
    }
    EXPECT_GT(opaque, 100) << "the shape is missing";
  }
  EXPECT_GE(count, 5);
}

// ------------------------------------------------------------ the module

TEST(Plugin, ShowsTheFourInformationStrings) {
  const Result run = Spihost({"plugin"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* s : {"0 interface 00IN\n", "1 name      RAGNAROK Online Embrem loader Ver 1.00\n",
                        "2 pattern   *.ebm\n", "3 type      RAGNAROK Online Embrem (*.ebm)\n"}) {
    EXPECT_NE(run.out.find(s), std::string::npos) << s << run.out;
  }
}

TEST(Plugin, RefusesAModuleThatIsNotAnImportFilterOrLacksAnExport) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  struct Case {
    std::string module;
    std::string message;
  };
  const Case cases[] = {
      {FAKE_NOT_A_FILTER_PATH, "is not an import filter: it calls itself \"00AM\""},
      {FAKE_MISSING_EXPORT_PATH, "it lacks the export IsSupported"},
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

// ------------------------------------------------------------ info

Bytes Indexed32() {
  fixture::Bmp bmp;
  bmp.width = 32;
  bmp.height = 32;
  bmp.bitCount = 8;
  bmp.clrUsed = 2;
  bmp.palette = fixture::Palette({0x000000, 0xFFFFFF});
  bmp.pixels = fixture::PlainRows(32, 32, 8, [](int x, int) { return static_cast<std::uint32_t>(x & 1); });
  return fixture::Emblem(bmp);
}

TEST(Info, SaysWhatTheModuleReportsAndWhatItDecodes) {
  Folder dir;
  const std::string big = dir.Put("big.ebm", Indexed32());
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
  EXPECT_NE(run.out.find(bad + ": IsSupported 0; GetPictureInfo 2; GetPicture 2: not an emblem"),
            std::string::npos)
      << run.out;

  const Result fromStdin = Spihost({"info", "--json", "-"}, Indexed32());
  EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  const std::string& j = fromStdin.out;
  EXPECT_EQ(j.front(), '[');
  EXPECT_EQ(j.substr(j.size() - 2), "]\n");
  for (const char* field : {"\"input\": \"standard input\"", "\"isSupported\": 1",
                            "\"getPictureInfo\": {\"result\": 0, \"left\": 0, \"top\": 0, \"width\": 24, "
                            "\"height\": 24",
                            "\"colorDepth\": 24", "\"getPicture\": {\"result\": 0, \"width\": 32, \"height\": 32}",
                            "\"bitCount\": 8", "\"compressionName\": \"plain\"", "\"topDown\": false"}) {
    EXPECT_NE(j.find(field), std::string::npos) << field << "\n" << j;
  }
}

}  // namespace
