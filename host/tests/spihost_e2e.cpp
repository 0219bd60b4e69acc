// End-to-end tests of spihost: each runs the built program on emblems made
// here and reads what it writes back with libpng (or as a BMP file).
#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  // Starts at -1, a value no normal exit can give. RunCommand stores 128 + the signal for a killed
  // child, while Background::Finish stores -1000 - the signal, so there spihost's own exit 143 and
  // a death by SIGTERM (-1015) stay apart.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string and no error, so a missing file and an empty
// one look the same here. Tests that care about the difference ask fs::exists or Folder::Files as
// well.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs spihost with `args`; standard input is a pipe holding `input`,
// standard output and error are captured, standard error through a
// terminal when `errorToTerminal`.
Result RunCommand(const std::vector<std::string>& command, const Bytes& input, bool errorToTerminal,
           const std::vector<std::pair<std::string, std::string>>& environment) {
  // mkstemp rewrites the XXXXXX in place, so the names must be writable arrays. They are needed
  // again at the end, to read the files back and to unlink them.
  char outName[] = "/tmp/spihost-out-XXXXXX";
  char errName[] = "/tmp/spihost-err-XXXXXX";
  // The output goes to files, not to pipes: the parent sits in waitpid while the child runs, and a
  // child that fills a pipe nobody reads would never finish.
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  int pipeFds[2];
  if (outFd < 0 || errFd < 0 || pipe(pipeFds) != 0) {
    throw std::runtime_error("cannot set up the child's files");
  }
  // An emblem is far smaller than a pipe's buffer, so it can be written first.
  if (!input.empty() &&
      write(pipeFds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    // A short write lands here too; otherwise the child would be given a truncated emblem and the
    // test would blame spihost for it.
    throw std::runtime_error("cannot fill the pipe");
  }
  // Closed before the fork, so the child inherits no write end. Reading standard input then meets
  // its end after `input`, or at once when `input` is empty; with a write end still open, `convert
  // -` would wait for more.
  close(pipeFds[1]);
  int terminal = -1;
  int terminalSide = -1;
  // `terminal` is the side the test reads, `terminalSide` the one that becomes the child's
  // standard error. Without errorToTerminal both stay -1 and are not used.
  if (errorToTerminal && openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[0], 0);
    dup2(outFd, 1);
    dup2(errorToTerminal ? terminalSide : errFd, 2);
    // Set after the fork, so the test process keeps its own environment. A variable such as
    // LD_PRELOAD takes effect when the program is loaded by the exec below.
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    // execvp wants writable char pointers. argv points into these strings, so `copies` must not
    // grow or change once argv is filled.
    std::vector<std::string> copies(command);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Searches PATH for a name without a slash, which lets a command start with a helper such as
    // setpriv as well as with a full path.
    execvp(argv[0], argv.data());
    // Reached when the exec fails. _exit skips the exit handlers and the stdio buffers copied from
    // the test process, which would otherwise be flushed twice; 127 is also the shell's code for a
    // command not found.
    _exit(127);
  }
  close(pipeFds[0]);
  std::string fromTerminal;
  std::thread reader;
  if (errorToTerminal) {
    // The parent's copy has to go, or the reader below would not see the end: its read fails once
    // the last descriptor of this side is closed, which happens when the child exits.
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
    // The join comes before fromTerminal is used, since the thread appends to it without a lock,
    // and before `terminal` is closed, since the thread still reads from it.
    reader.join();
    close(terminal);
  }
  close(outFd);
  close(errFd);
  Result run;
  // A death by signal becomes 128 + its number, as in a shell: a segmentation fault (11) gives
  // 139. No test that expects 0, 1 or 2 can mistake a crash for its result.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = Slurp(outName);
  // Text that went through the terminal has its "\n" turned into "\r\n" by the default line
  // settings, so tests of that output look for pieces of a line, not for line ends.
  run.err = errorToTerminal ? fromTerminal : Slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

// Runs spihost to its end and returns what it wrote; the call blocks for as long as the child
// runs. Tests that must act on a running spihost use Background instead.
Result Spihost(const std::vector<std::string>& args, const Bytes& input = {}, bool errorToTerminal = false,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  std::vector<std::string> command = {SPIHOST_PATH};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(command, input, errorToTerminal, environment);
}

// ------------------------------------------------------------ pictures

// RGBA pixels, rows from the top, as a viewer shows them.
struct Image {
  int width = 0;
  int height = 0;
  // Whether the file itself stores an alpha channel. The pixels below have four bytes either way,
  // and opaque ones read as 255, so Alpha() alone cannot tell the two kinds of file apart.
  bool hasAlpha = false;
  // Holds 4 * width * height bytes with no padding between rows. Rgb and Alpha index it without a
  // bounds check, so callers stay within width and height.
  std::vector<std::uint8_t> rgba;

  // Packs the pixel as 0xRRGGBB, the form a ColourAt gives, so the two compare directly. In a
  // picture 5 wide, pixel (1, 2) starts at byte 4 * (2 * 5 + 1) = 44, and its alpha is byte 47.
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

// Uses libpng's simplified reading in its two steps: the first call parses the header and fills in
// size and format, the second decodes into a buffer sized from them. Bytes that are no PNG, or a
// PNG that breaks off, throw, and GoogleTest reports the exception as a failure of the running
// test.
Image ReadPng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    throw std::runtime_error(std::string("not a PNG: ") + image.message);
  }
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // Has to be read before the next line replaces the file's own format with the one wanted for the
  // output.
  out.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  // The size follows from the format just set: 24 x 24 in RGBA is 24 * 24 * 4 = 2304 bytes.
  // Computed before the format is set, it would be that of the file's format and could be too
  // small.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed tightly from the top, which is the layout Image promises.
  // No background is needed because the alpha channel is kept.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("damaged PNG: ") + image.message);
  }
  return out;
}

// A missing file is read as empty and so throws "not a PNG"; a test needs no separate check that
// the picture exists.
Image ReadPngFile(const fs::path& path) { return ReadPng(Slurp(path.string())); }

// Reads a little-endian 32-bit number; the caller makes sure that b holds at + 4 bytes. Each byte
// goes through uint8_t first because char may be signed: 0xFF would otherwise widen to 0xFFFFFFFF
// and spoil the bytes above it.
std::uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// A 24-bit BMP file as spihost writes it, read by hand.
Image ReadBmpFile(const fs::path& path) {
  const std::string b = Slurp(path.string());
  // 54 bytes are the 14-byte file header plus the 40-byte picture header. With them present, the
  // reads at fixed offsets below, up to byte 33, stay inside the string.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw std::runtime_error("not a BMP");
  Image out;
  out.width = static_cast<int>(Le32(b, 18));
  // Signed on purpose: a negative height marks a picture stored from the top row down. The sign is
  // kept here for the row order and dropped from out.height.
  const auto height = static_cast<std::int32_t>(Le32(b, 22));
  out.height = height < 0 ? -height : height;
  if (static_cast<std::uint8_t>(b[28]) != 24 || Le32(b, 30) != 0) throw std::runtime_error("not 24-bit");
  const std::size_t offset = Le32(b, 10);
  // Rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored in (15 +
  // 3) & ~3 = 16, a width of 7 takes 21 and is stored in 24.
  const std::size_t stride = (3 * static_cast<std::size_t>(out.width) + 3) & ~std::size_t{3};
  // Demands equality, so a truncated file and one with trailing bytes are both refused, and the
  // pixel loop cannot run past the end. A 7 x 2 picture with its pixels at 54 must be 54 + 2 * 24
  // = 102 bytes long.
  if (Le32(b, 2) != b.size() || offset + stride * static_cast<std::size_t>(out.height) != b.size()) {
    throw std::runtime_error("BMP sizes do not add up");
  }
  for (int y = 0; y < out.height; ++y) {
    // Maps a row counted from the top to its place in the file. In a bottom-up picture of height
    // 2, row 0 is stored as row 1; in a top-down one the two agree.
    const int stored = height > 0 ? out.height - 1 - y : y;
    for (int x = 0; x < out.width; ++x) {
      const std::size_t at = offset + static_cast<std::size_t>(stored) * stride + 3 * static_cast<std::size_t>(x);
      // BMP stores blue, green, red, so red is the third byte. The alpha of 255 is made up here,
      // as the format read has none, and hasAlpha stays false.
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
  // The factors 37 and 29 are odd, so red differs between any two columns and green between any
  // two rows up to 256 apart; beyond that they wrap. Pixel (1, 0) gives red 42, green 3, blue 7,
  // which is 0x2A0307.
  return static_cast<std::uint32_t>((x * 37 + 5) & 0xFF) << 16 |
         static_cast<std::uint32_t>((y * 29 + 3) & 0xFF) << 8 | static_cast<std::uint32_t>((x * 7 + y * 11) & 0xFF);
}

// A 24-bit emblem showing colour(x, y) with y from the top, its rows stored
// bottom-up or top-down.
Bytes Emblem24(int width, int height, const ColourAt& colour, bool topDown = false) {
  fixture::Bmp bmp;
  bmp.width = width;
  bmp.height = topDown ? -height : height;
  // The callback gets the row in stored order. For a bottom-up picture of height 24, stored row 0
  // must show y = 23, hence the height - 1 - row; a top-down one is stored as it is seen.
  bmp.pixels = fixture::PlainRows(width, height, 24, [&](int x, int row) {
    return colour(x, topDown ? row : height - 1 - row);
  });
  return fixture::Emblem(bmp);
}

Bytes Distinct24() { return Emblem24(24, 24, Distinct); }

// Compares a picture with colour(x, y) blown up by `scale`. The ASSERTs return from this helper at
// the first difference, so one wrong picture gives one message and not hundreds; the calling test
// itself goes on.
void ExpectPicture(const Image& image, int width, int height, const ColourAt& colour, int scale = 1) {
  ASSERT_EQ(image.width, width * scale);
  ASSERT_EQ(image.height, height * scale);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Integer division finds the source pixel: at scale 3, output columns 3 to 5 all fall on
      // source column 1.
      ASSERT_EQ(image.Rgb(x, y), colour(x / scale, y / scale)) << "at " << x << "," << y;
    }
  }
}

// ------------------------------------------------------------ folders

class Folder {
 public:
  // Makes a fresh folder with a unique name, so tests that run side by side do not meet. mkdtemp
  // edits `pattern` in place, which is why path_ is set from it afterwards.
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "spihost-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // The overload with an error code is used because a destructor must not throw; a folder that
  // cannot be removed is left behind without a word.
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder a second time, or while the other object still uses it.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Creates the parent folders too, so a name like "in/sub/deep.Ebm" works, and replaces the
  // content of a file already there. The stream closes on return, so a spihost started afterwards
  // sees the whole file. The path returned is the one to pass as an argument and to look for in
  // messages.
  std::string Put(const std::string& name, const Bytes& content) const {
    const fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return p.string();
  }
  // Gives a string, so the result fits an argument list. As / binds tighter than +, dir / "a" + ":
  // text" appends the text to the finished path.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Every file below the folder, as paths relative to it.
  std::set<std::string> Files() const {
    // FIFOs, device nodes and folders are left out, so an empty output folder does not show in
    // this set; tests that care about one ask fs::exists. Comparing the whole set also catches
    // temporary files left behind.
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
  // Widths 5 and 7 give rows of 15 and 21 bytes that need padding to 16 and 24, while 24 pixels
  // take 72 bytes and need none. Mistakes in padding or row order thus show in at least one case.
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
  // The same input path with new content: the size, 3 x 2 against 24 x 24, tells the second
  // picture from the first.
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
  // The content is a valid emblem on purpose. If the name were matched loosely, the file would
  // convert and appear as a.ebm.png, which is checked for below.
  dir.Put("in/a.ebm.bak", Distinct24());
  dir.Put("in/sub/deep.Ebm", Emblem24(2, 2, blue));

  // "flat" does not exist yet and has no trailing slash; since the input is a folder, the output
  // is expected to become one as well.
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
  // The picture must be 15 x 9, where pixel (4, 8) shows source pixel (1, 2).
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
  // The first five colours have 0xF800F8 left after masking with 0xF8F8F8: 0xFC03FB gives F8, 00,
  // F8. The next three miss it in one channel each: green 08 is kept by the mask, red F0 and blue
  // F0 lack a bit. The last two are plainly other colours.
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
  // An exact colour replaces the rule instead of adding to it: with FF00FF named, even F800F8
  // stays opaque. The colour is given once as a separate word and once joined by "=".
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
      // A see-through pixel keeps its colour and changes in its alpha alone, so the picture can
      // still be compared.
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

// The compressed data are whole and still start with 78 9C; just the checksum at the end is wrong.
// The failure can therefore come from nothing but the check of the trailer.
Bytes DamagedStream() {
  Bytes e = Distinct24();
  e[e.size() - 1] ^= 0xFF;  // the Adler-32 trailer
  return e;
}

Bytes PixelsShort() {
  fixture::Bmp bmp;
  // A row of 12 pixels is 36 bytes and needs no padding, so the 8 rows need 288 and 287 are given.
  // With the 40-byte header that makes the 327 against 328 in the expected message.
  bmp.width = 12;
  bmp.height = 8;
  bmp.pixels = Bytes(8 * 36 - 1, 0);  // rows of 36 bytes, the last one byte short
  return fixture::Emblem(bmp);
}

Bytes V5Header() {
  fixture::Bmp bmp;
  bmp.infoSize = 124;
  bmp.pixels = Bytes(124, 0);  // the extent of the larger header lies within the data
  return fixture::Emblem(bmp);
}

Bytes LongerThanAnEmblem() {
  fixture::Bmp bmp;
  // The two headers take 14 + 40 = 54 bytes, so 9947 bytes of pixels bring the total to 10001, one
  // more than the limit of 10000.
  bmp.pixels = Bytes(10001 - 14 - 40, 0);
  return fixture::Emblem(bmp);
}

Bytes OtherZlibHeader() {
  Bytes e = Distinct24();
  // 78 DA is a valid zlib header too, for another compression level, so this shows that the first
  // two bytes are compared exactly and not merely accepted as zlib.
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
    const std::string input = c.missing ? dir / c.name : dir.Put(c.name, c.content);
    // Taken after the input is in place; for the missing file the set is empty. Comparing against
    // it later shows that a failure adds no output and no temporary file.
    const auto before = dir.Files();
    // Tried beside the input and into a folder, as the two find the output's name in different
    // ways.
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
  // a.png is the name the conversion would use by default. The text is no picture, so any write to
  // it would show.
  dir.Put("a.png", Text("earlier"));
  const Result run = Spihost({"convert", input});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Slurp(dir / "a.png"), "earlier");
}

TEST(Convert, AnOutputThatCannotBeWrittenIsAFailure) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  // The parent folders do not exist. An output folder is made on demand, as other tests show, but
  // the folder of a single named file is not, so this must fail.
  const Result run = Spihost({"convert", input, "-o", dir / "no/such/folder.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write the output"), std::string::npos) << run.err;
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
}

// The file system fails under spihost, through a preloaded shim.
std::vector<std::pair<std::string, std::string>> Shim(bool noUnnamedFiles, bool fullDisk) {
  // Keeps the options already set, because RunCommand replaces the whole variable:
  // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0". Without the added option a
  // sanitized spihost would stop at start-up, as the preloaded shim comes first.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The shim comes before the sanitizer's runtime in the list of libraries.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  // The unused switches are set to "0" and not left out, so a value exported in the shell that
  // runs the tests cannot turn one on; the shim takes just a leading '1' as yes.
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
    // On a full disk the shim stores half of the first write to a descriptor and refuses the next,
    // so the error arrives when bytes are already in the file. It spares standard error, so the
    // messages still come through.
    const Result run = Spihost({"convert", input, other, "-o", dir.path().string()}, {}, false,
                               Shim(noUnnamedFiles, true));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(input + ": cannot write the output: " + (dir / "a.png") + ": No space left on device"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("failed 2 (cannot write the output 2)"), std::string::npos) << run.err;
    // a.png must be absent and b.png still the earlier one: together they cover a new output and
    // one to be replaced, with no temporary name left beside them.
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm", "b.png"}));
    EXPECT_EQ(Slurp(dir / "b.png"), "earlier");
  }
}

TEST(Convert, ClashingOutputNamesFailRatherThanOverwrite) {
  Folder dir;
  const auto red = [](int, int) { return 0xFF0000u; };
  // Both inputs map to out/a.png. The first on the command line keeps the name and the second is
  // refused, so the red 2 x 2 picture must be the one found.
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
  // XORs i into the low bits, so a picture that ended up under another's name would show. For i =
  // 299 (0x12B), pixel (0, 0) changes from 0x050300 to 0x05022B. i is captured by value because
  // the inner function outlives the call that makes it.
  const auto shade = [](int i) { return [i](int x, int y) { return Distinct(x, y) ^ static_cast<std::uint32_t>(i); }; };
  for (int i = 0; i < kGood; ++i) {
    dir.Put("cache/e" + std::to_string(i) + ".ebm", Emblem24(4, 4, shade(i)));
  }
  // Two texts and one damaged emblem, which are the counts in the summary expected below: 2 not an
  // emblem, 1 damaged, and 303 inputs in total.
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

// Tries to open a pseudo-terminal and drops it again. A machine without one then skips the test,
// where RunCommand would throw.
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
  // The bar starts with a carriage return so that it redraws itself on one line; the plain log
  // lines contain neither "\r[" nor, as the piped run below checks, any '['.
  EXPECT_NE(onTerminal.err.find("\r["), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("/40 "), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find(" left"), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("converted 40 of 40"), std::string::npos) << onTerminal.err;

  // Still on a terminal, so an empty standard error shows that -q silences the bar and the
  // summary, not just one of them. The pictures of the run before are simply replaced.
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
  // Besides bad values, the list holds combinations that cannot work: see-through pixels in a BMP,
  // two inputs for one standard output, standard input without an output name or given twice. The
  // bad colour is joined by "=" because a separate word that is no colour counts as an input.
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
  // Counts what the loop really checked. Without the test for at least five at the end, a wrong or
  // empty samples folder would pass unnoticed.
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
    // Two opposite corners are background in each sample and must be fully see-through; the count
    // of opaque pixels below then makes sure that not everything is.
    EXPECT_EQ(image.Alpha(0, 0), 0);
    EXPECT_EQ(image.Alpha(23, 23), 0);
    int opaque = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) opaque += image.Alpha(x, y) == 255 ? 1 : 0;
    }
    // Out of 24 * 24 = 576 pixels. The bound is loose because the shapes differ between samples.
    EXPECT_GT(opaque, 100) << "the shape is missing";
  }
  EXPECT_GE(count, 5);
}

// ------------------------------------------------------------ the module

TEST(Plugin, ShowsTheFourInformationStrings) {
  const Result run = Spihost({"plugin"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The line break at the end of each string pins the end of the line, so a longer text in the
  // module would not match.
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
  // Four ways to fail: a module that loads but names another type, one that lacks a function, a
  // path with nothing there, and a file that is no library at all.
  const Case cases[] = {
      {FAKE_NOT_A_FILTER_PATH, "is not an import filter: it calls itself \"00AM\""},
      {FAKE_MISSING_EXPORT_PATH, "it lacks the export IsSupported"},
      {dir / "nothing.spi", "cannot load the plug-in " + (dir / "nothing.spi")},
      {input, "cannot load the plug-in " + input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    // --plugin is given once before the command and once after it, and both commands must report
    // the same cause and exit code.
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
  // 32 x 32 on purpose, unlike the 24 x 24 that GetPictureInfo gives in the test below, so that
  // the two answers of the module can be told apart.
  fixture::Bmp bmp;
  bmp.width = 32;
  bmp.height = 32;
  bmp.bitCount = 8;
  bmp.clrUsed = 2;
  bmp.palette = fixture::Palette({0x000000, 0xFFFFFF});
  // The palette has two entries, so the index x & 1 gives columns of black and white in turn and
  // stays within it.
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
  // GetPictureInfo gives 24 x 24 both for this picture and for the 5 x 3 one below, while
  // GetPicture gives the real size. A caller that needs the dimensions has to take them from the
  // decoded picture.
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
  // Even a single input gives an array. The fields are looked for one by one, so an added field
  // does not break the test.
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


// ------------------------------------------------------------ outputs that are not plain files

struct Mode {
  // The defaults stand for a name that is not there, which is what ModeOf returns when lstat
  // fails.
  bool exists = false;
  mode_t mode = 0;
  // The count of hard links gives away a replaced file: the read-only case makes a second name for
  // it, so the count is 2, and a new file moved over the name would show 1.
  nlink_t links = 0;
};
Mode ModeOf(const std::string& path) {
  struct stat st {};
  // lstat and not stat, so a symbolic link is described itself and not what it points to; stat
  // would also fail for the link to nothing.
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode, st.st_nlink};
}

// What stands at the output's name is refused and stays as it was: a
// FIFO, a device node, links into /proc or to nothing, a folder named
// as the output, a read-only file (with a hard link to it).
TEST(Convert, AnOutputThatIsNotARegularFileOrIsReadOnlyIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;  // false: cannot be made here
    const char* message;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, "is not a regular file (a FIFO)"},
      {"a character device",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "is not a regular file (a character device)"},
      {"a link to standard output", [](const std::string& p) { return symlink("/proc/self/fd/1", p.c_str()) == 0; },
       "is not a regular file (a symbolic link to /proc/self/fd/1)"},
      {"a link to a link to standard output",
       [](const std::string& p) {
         // The second link holds a bare file name, which is resolved in the link's own folder.
         // Both links must be followed for the target named in the message to be found.
         return symlink("/proc/self/fd/1", (p + ".via").c_str()) == 0 &&
                symlink((fs::path(p).filename().string() + ".via").c_str(), p.c_str()) == 0;
       },
       "is not a regular file (a symbolic link to /proc/self/fd/1)"},
      {"a link to nothing", [](const std::string& p) { return symlink("nowhere.png", p.c_str()) == 0; },
       "is a symbolic link to nothing"},
      {"a link to a FIFO",
       [](const std::string& p) { return mkfifo((p + ".fifo").c_str(), 0644) == 0 && symlink((p + ".fifo").c_str(), p.c_str()) == 0; },
       "is not a regular file (a symbolic link to a FIFO)"},
      {"a read-only file",
       [](const std::string& p) {
         // The temporary stream closes at the end of this statement, so the text is in the file
         // before the mode is taken down to read-only.
         std::ofstream(p) << "earlier";
         return chmod(p.c_str(), 0444) == 0 && link(p.c_str(), (p + ".link").c_str()) == 0;
       },
       "is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder dir;
    const std::string input = dir.Put("a.ebm", Distinct24());
    const std::string output = dir / "out.png";
    // Making a device node takes a right that ordinary users lack, so that one case is skipped
    // with a note; failing to make any of the others is a failure of the test.
    if (!c.make(output)) {
      if (std::string(c.what) == "a character device") {
        std::printf("skipped %s: mknod needs root (%s)\n", c.what, std::strerror(errno));
        continue;
      }
      FAIL() << "cannot make " << c.what << ": " << std::strerror(errno);
    }
    const Mode before = ModeOf(output);
    const Result run = Spihost({"convert", input, "-o", output});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(input + ": cannot write the output: " + output + " " + c.message), std::string::npos)
        << run.err;
    const Mode after = ModeOf(output);
    EXPECT_TRUE(after.exists);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.links, before.links);
    // Asked before reading, because opening a FIFO with no writer would block the test, and
    // following the link to descriptor 1 would read the test's own output.
    if (S_ISREG(before.mode)) {
      EXPECT_EQ(Slurp(output), "earlier");
    }
    // Temporary outputs carry ".part-" in their names. The set of files is not compared as a whole
    // here, since some cases leave helper files of their own.
    for (const auto& f : dir.Files()) EXPECT_EQ(f.find(".part-"), std::string::npos) << f;
  }
}

// A plain file is replaced whole, and keeps its permission bits.
TEST(Convert, AReplacedOutputKeepsItsPermissions) {
  for (const bool noUnnamedFiles : {false, true}) {
    SCOPED_TRACE(noUnnamedFiles ? "temporary name" : "unnamed file");
    Folder dir;
    const std::string input = dir.Put("a.ebm", Distinct24());
    const std::string output = dir.Put("a.png", Text("earlier"));
    // 0640 is not what a newly made file usually gets (0644 with the common umask, 0600 from
    // mkstemp), so the bits can match afterwards just when they were carried over.
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    const Result run = Spihost({"convert", input}, {}, false, Shim(noUnnamedFiles, false));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectPicture(ReadPngFile(output), 24, 24, Distinct);
    EXPECT_EQ(ModeOf(output).mode & 07777, 0640u);
    EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.png"}));
  }
}

// The temporary name of an output stays within the limit on a name, so a
// name of 240 characters is replaced as any other.
TEST(Convert, AnOutputWithALongNameIsReplacedAgain) {
  for (const bool noUnnamedFiles : {false, true}) {
    SCOPED_TRACE(noUnnamedFiles ? "temporary name" : "unnamed file");
    Folder dir;
    // The output's name is 240 + 4 = 244 characters, and the usual limit is 255. That leaves 11,
    // so a temporary name made by adding a longer suffix to the full name would be refused.
    const std::string stem(240, 'n');
    const std::string input = dir.Put(stem + ".ebm", Distinct24());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const Result run = Spihost({"convert", input}, {}, false, Shim(noUnnamedFiles, false));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      ExpectPicture(ReadPngFile(dir / (stem + ".png")), 24, 24, Distinct);
    }
    EXPECT_EQ(dir.Files(), (std::set<std::string>{stem + ".ebm", stem + ".png"}));
  }
}

// Every output is checked against every input before anything is written.
TEST(Convert, NoOutputReplacesAnyInput) {
  Folder dir;
  const std::string x = dir.Put("x.ebm", Distinct24());
  const Bytes other = Emblem24(3, 3, [](int, int) { return 0x00FF00u; });
  const std::string xpng = dir.Put("x.png", other);  // an emblem with a picture's name
  // The output of x.ebm would be x.png, which is the second input. The message is expected for x,
  // naming the same path as output and as input.
  Result run = Spihost({"convert", x, xpng});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(x + ": clashing output names: the output " + xpng + " would replace the input " + xpng),
            std::string::npos)
      << run.err;
  EXPECT_EQ(fixture::ReadFileBytes(xpng), other);

  // Into a folder that holds an input.
  const std::string inside = dir.Put("out/a.png", other);
  const std::string a = dir.Put("a.ebm", Distinct24());
  run = Spihost({"convert", a, inside, "-o", dir / "out"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("would replace the input " + inside), std::string::npos) << run.err;
  EXPECT_EQ(fixture::ReadFileBytes(inside), other);
}

// ------------------------------------------------------------ a faulty module

// A module whose picture does not add up is reported, and its blocks are
// never read past their real sizes.
TEST(Plugin, AModuleThatHandsOverAFaultyPictureIsNotTrusted) {
  struct Case {
    const char* kind;
    const char* message;
  };
  // Each kind is handed to the module through SPIHOST_FAKE_PICTURE. The 3000000 bytes are 1000
  // rows of 1000 * 3 bytes; 3000 is a multiple of 4, so no padding is added.
  const Case cases[] = {
      // The allocator may round a block of 16 bytes up: its real size is shown.
      {"short-pixels", "bytes where its header (1000 x 1000, 24-bit) needs 3000000"},
      {"lying-size", "bytes where its header (1000 x 1000, 24-bit) needs 3000000"},
      {"short-header", "too small for a 40-byte picture header"},
      {"header-size", "a picture header of 400 bytes in a block of"},
      {"bits", "a 32-bit picture with compression 0; this host reads uncompressed 24-bit pictures only"},
      {"width", "a picture header this host cannot read (100000 x 2, 1 planes)"},
  };
  // One folder serves the whole list, which works because no case may leave an out.png; the good
  // picture is converted last.
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Result run = Spihost({"--plugin", FAKE_BAD_PICTURE_PATH, "convert", input, "-o", dir / "out.png"}, {},
                               false, {{"SPIHOST_FAKE_PICTURE", c.kind}});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(input + ": unusable picture: the plug-in handed over a"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
  // The same module's good picture converts: the checks do not refuse it.
  const Result good = Spihost({"--plugin", FAKE_BAD_PICTURE_PATH, "convert", input, "-o", dir / "out.png"}, {},
                              false, {{"SPIHOST_FAKE_PICTURE", "good"}});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(ReadPngFile(dir / "out.png").width, 2);
}

// ------------------------------------------------------------ interrupts

// A small reader of the JSON that info writes: it checks the syntax and
// gives back each string, with \udcXX as the byte XX.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}
  // Accepts the text when it is exactly one value with nothing but white space around it. String
  // values are added to `strings` in order of appearance; the keys of objects are checked but not
  // collected.
  bool Document(std::vector<std::string>* strings) {
    strings_ = strings;
    Space();
    if (!Value()) return false;
    Space();
    return at_ == text_.size();
  }

 private:
  void Space() {
    while (at_ < text_.size() && std::strchr(" \n\r\t", text_[at_]) != nullptr) ++at_;
  }
  // Moves on just when the whole word matches. compare() cuts the range at the end of the text, so
  // a word broken off there is a mismatch and not an overrun.
  bool Literal(const char* word) {
    const std::size_t n = std::strlen(word);
    if (text_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  // Reads one value at at_ and calls itself for those inside an object or array. On success at_
  // stands just past the value; on failure the position means nothing, as the whole document is
  // then refused.
  bool Value() {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      Space();
      // The empty pair is handled apart because the loop below demands a value on each round. For
      // the same reason "[1,]" is refused: after the comma, ']' starts no value.
      if (at_ < text_.size() && text_[at_] == close) {
        ++at_;
        return true;
      }
      for (;;) {
        Space();
        if (c == '{') {
          // The key step is the one difference between an object and an array; the rest of the
          // loop serves both.
          std::string key;
          if (!String(&key)) return false;
          Space();
          if (at_ >= text_.size() || text_[at_++] != ':') return false;
          Space();
        }
        if (!Value()) return false;
        Space();
        if (at_ >= text_.size()) return false;
        if (text_[at_] == ',') {
          ++at_;
          continue;
        }
        // Neither a comma nor the matching bracket ends in false here, so "[1}" is refused.
        return text_[at_++] == close;
      }
    }
    if (c == '"') {
      std::string s;
      if (!String(&s)) return false;
      strings_->push_back(s);
      return true;
    }
    if (Literal("true") || Literal("false") || Literal("null")) return true;
    // Whole numbers with an optional minus. In "1.5" the reading stops at the point, and the
    // caller then finds neither a comma nor a bracket and refuses the text.
    const std::size_t start = at_;
    if (text_[at_] == '-') ++at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ > start;
  }
  bool String(std::string* out) {
    // at_ may stand at the end of the text: a const string gives a null character there, which is
    // not a quote. On success at_ is left just past the closing quote.
    if (text_[at_] != '"') return false;
    for (++at_; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // JSON allows no raw control characters in a string, so a file name with a newline must have
      // been escaped by info to pass.
      if (c < 0x20) return false;
      if (c >= 0x80) {  // UTF-8, checked
        // The first byte tells the length: 0xE2 gives 3, 0xC3 gives 2. Bytes from 0x80 to 0xC1
        // cannot start a character and give 0, which is refused together with a sequence that runs
        // past the end.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || at_ + n > text_.size()) return false;
        for (std::size_t i = 1; i < n; ++i) {
          if ((static_cast<unsigned char>(text_[at_ + i]) & 0xC0) != 0x80) return false;
        }
        out->append(text_, at_, n);
        // One less than the length, because the loop's own ++at_ steps over the last byte.
        at_ += n - 1;
        continue;
      }
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      const char e = text_[++at_];
      if (e == 'u') {
        // Takes the four hex digits after the u. Adding 4 leaves at_ on the last digit, and the
        // loop then moves past it.
        const unsigned v = static_cast<unsigned>(std::stoul(text_.substr(at_ + 1, 4), nullptr, 16));
        at_ += 4;
        if (v >= 0xDC80 && v <= 0xDCFF) {
          out->push_back(static_cast<char>(v - 0xDC00));
        } else if (v < 0x80) {
          out->push_back(static_cast<char>(v));
        } else {
          return false;  // info writes no other escapes
        }
      } else if (e == '"' || e == '\\' || e == '/') {
        out->push_back(e);
      } else {
        return false;
      }
    }
    return false;
  }

  // A reference, not a copy: the text must outlive the reader. The tests build the reader and call
  // Document in one expression, on a string they hold.
  const std::string& text_;
  std::size_t at_ = 0;
  std::vector<std::string>* strings_ = nullptr;
};

// A picture of width x height in a few hundred bytes of run-length codes.
Bytes Large8(int width, int height) {
  fixture::Bmp bmp;
  bmp.width = width;
  bmp.height = height;
  bmp.bitCount = 8;
  bmp.compression = 1;  // RLE8: one run of white, then the end of the picture
  bmp.clrUsed = 2;
  bmp.palette = fixture::Palette({0x000000, 0xFFFFFF});
  // Five pixels of palette index 1, which is white, then the code for the end of the picture. The
  // remaining pixels are not coded at all, so the emblem stays tiny whatever its dimensions.
  bmp.pixels = {0x05, 0x01, 0x00, 0x01};
  // The length of the four code bytes above; the two have to change together.
  bmp.sizeImage = 4;
  return fixture::Emblem(bmp);
}

// spihost in the background, for the tests that interrupt it.
class Background {
 public:
  // Standard input is `input` when given (the child's copy), else empty.
  Background(const std::vector<std::string>& args, int input = -1,
             const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    // Starts the child much as RunCommand does, but returns while it still runs. The outputs go to
    // named files, which Finish reads after the child has ended.
    char outName[] = "/tmp/spihost-out-XXXXXX";
    char errName[] = "/tmp/spihost-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    outName_ = outName;
    errName_ = errName;
    int empty[2];
    if (outFd < 0 || errFd < 0 || pipe(empty) != 0) throw std::runtime_error("cannot set up the child's files");
    // With no write end left, the child meets the end of standard input at once, unless the caller
    // passed a descriptor of its own.
    close(empty[1]);
    pid_ = fork();
    if (pid_ == 0) {
      // As from a terminal, whatever this test was started from (a shell
      // starts background jobs with SIGINT ignored).
      signal(SIGINT, SIG_DFL);
      // Done before the exec because an ignored signal stays ignored across it. spihost might then
      // leave it ignored, and the test would wait for nothing.
      signal(SIGTERM, SIG_DFL);
      dup2(input >= 0 ? input : empty[0], 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::vector<std::string> copies = {SPIHOST_PATH};
      copies.insert(copies.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(empty[0]);
    close(outFd);
    close(errFd);
  }
  ~Background() {
    // Finish sets pid_ to -1. The check matters: kill(-1, ...) would signal every process this
    // user may signal. A test that returns early from an ASSERT still has a live child here, which
    // is ended and collected.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unlink(outName_.c_str());
    unlink(errName_.c_str());
  }

  // Waits until spihost takes SIGINT and SIGTERM itself (it catches them,
  // or blocks them to wait for them), so that a signal sent now tests its
  // handling rather than the default action.
  bool WaitUntilItCatchesSignals() const {
    // Signal n is bit n - 1 of the kernel's masks: SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000,
    // so both bits of 0x4002 must be set.
    const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    // 3000 rounds of 10 ms are about 30 seconds, enough for a slow or sanitized build, while the
    // usual case ends within the first rounds.
    for (int i = 0; i < 3000; ++i) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      unsigned long long taken = 0;
      while (std::getline(status, line)) {
        // The caught and the blocked masks are hex numbers in /proc/PID/status. They are joined,
        // so one signal may be caught and the other blocked.
        if (line.rfind("SigCgt:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) {
          taken |= std::stoull(line.substr(7), nullptr, 16);
        }
      }
      if ((taken & wanted) == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Valid until Finish is called; after that pid_ is -1 and kill would address every process it
  // can reach.
  void Signal(int number) const { kill(pid_, number); }

  // The exit code, or -1000 - the signal when a signal ended it, or -1
  // when it is still running after a generous wait (it is then killed).
  Result Finish() {
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
      // With WNOHANG the call gives 0 while the child runs and its pid once it has ended, which is
      // what the loop waits for.
      done = waitpid(pid_, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Result run;
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      run.exitCode = -1;
    } else {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    }
    // The child has been collected and its number may be given to another process, so the
    // destructor must not signal it any more.
    pid_ = -1;
    run.out = Slurp(outName_);
    run.err = Slurp(errName_);
    return run;
  }

 private:
  pid_t pid_ = -1;
  std::string outName_;
  std::string errName_;
};

// Waits for a file to appear (the shim's mark); false after a long wait.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    // Existence is enough for the shim's mark: it is created after half the output has been
    // stored, so the program is known to be stuck at that point.
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Standard input that never ends, or that ends after far more than an emblem.
TEST(Interrupt, StandardInputThatBlocksEndsOnEitherSignal) {
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    Folder dir;
    // The test keeps the write end open and writes nothing, so spihost's read can neither get data
    // nor meet the end.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    Background spihost({"convert", "-", "-o", dir / "p.png"}, feed[0]);
    close(feed[0]);
    ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its read, most likely
    spihost.Signal(number);
    const Result run = spihost.Finish();
    // Closed after Finish on purpose: closing it sooner would end the input, and spihost could
    // stop for that reason and not because of the signal.
    close(feed[1]);
    EXPECT_EQ(run.exitCode, 128 + number) << run.err;
    EXPECT_NE(run.err.find(std::string("converted 0 of 1; interrupted by ") + (number == SIGINT ? "SIGINT" : "SIGTERM") +
                           ", 1 not done"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(dir.Files().empty());
  }
}

TEST(Interrupt, StandardInputFarLongerThanAnEmblemIsRefusedUnread) {
  // When spihost exits, the writer's next write meets a pipe without readers. With the default
  // action SIGPIPE would kill the whole test program; ignored, it makes write return -1 and the
  // loop ends.
  signal(SIGPIPE, SIG_IGN);
  Folder dir;
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {  // zeros for as long as anyone reads them
    const std::vector<char> zeros(65536, 0);
    while (!stop && write(feed[1], zeros.data(), zeros.size()) > 0) {
    }
  });
  Background spihost({"convert", "-", "-o", dir / "z.png"}, feed[0]);
  // The test must not keep a read end itself, or the pipe would still count as read after spihost
  // has gone, the writer would block on a full pipe and the join would not return.
  close(feed[0]);
  const Result run = spihost.Finish();
  stop = true;
  writer.join();  // its write fails once no one reads the pipe
  close(feed[1]);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The limit in the message is 1 MiB (1024 * 1024). The pipe has no end, so spihost must stop at
  // the limit by itself.
  EXPECT_NE(run.err.find("standard input: not an emblem: it goes on past 1048576 bytes"), std::string::npos) << run.err;
  EXPECT_TRUE(dir.Files().empty());
}

// A FIFO that no one writes blocks its worker in open(); the batch still
// ends at the first signal, with what was converted kept.
TEST(Interrupt, ABatchBlockedOnAFifoEnds) {
  Folder dir;
  const std::string a = dir.Put("a.ebm", Distinct24());
  const std::string b = dir.Put("b.ebm", Distinct24());
  const std::string c = dir.Put("c.ebm", Distinct24());
  const std::string g = dir / "g.ebm";
  ASSERT_EQ(mkfifo(g.c_str(), 0644), 0);
  // One worker makes the order certain: a and b are converted, then g blocks, and c is not
  // reached. That gives the "2 of 4" and the "2 not done" below.
  Background spihost({"convert", "-j", "1", a, b, g, c, "-o", dir / "fo/"});
  ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
  ASSERT_TRUE(WaitForFile(dir / "fo/b.png"));  // a and b are done, g blocks
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  spihost.Signal(SIGINT);
  const Result run = spihost.Finish();
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("converted 2 of 4"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; interrupted by SIGINT, 2 not done"), std::string::npos) << run.err;
  ExpectPicture(ReadPngFile(dir / "fo/b.png"), 24, 24, Distinct);
  // g.ebm is missing from the set because Files lists regular files and this is a FIFO.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm", "c.ebm", "fo/a.png", "fo/b.png"}));
}

// info on a FIFO whose writer never closes it: SIGTERM ends it, and the
// JSON array it had begun is closed.
TEST(Interrupt, InfoOnAFifoThatNeverEndsClosesItsJson) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    Folder dir;
    const std::string a = dir.Put("a.ebm", Distinct24());
    const std::string g = dir / "g.ebm";
    ASSERT_EQ(mkfifo(g.c_str(), 0644), 0);
    const int writer = open(g.c_str(), O_RDWR);  // a writer that stays, without waiting for a reader
    ASSERT_GE(writer, 0);
    const Bytes part = Distinct24();
    // Half an emblem, so spihost gets some bytes and then waits for the rest, where an empty FIFO
    // would test just the first read.
    ASSERT_EQ(write(writer, part.data(), part.size() / 2), static_cast<ssize_t>(part.size() / 2));
    std::vector<std::string> args = {"info", a, g};
    if (json) args.insert(args.begin() + 1, "--json");
    Background spihost(args);
    ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    spihost.Signal(SIGTERM);
    const Result run = spihost.Finish();
    close(writer);
    EXPECT_EQ(run.exitCode, 143) << run.err;
    if (json) {
      // The array's opening comes out with the first input. The last four characters show that the
      // entry and the array were both closed after the signal, and the reader below checks
      // everything between.
      EXPECT_EQ(run.out.substr(0, 2), "[\n") << run.out;
      EXPECT_EQ(run.out.substr(run.out.size() - 4), "}\n]\n") << run.out;
      std::vector<std::string> strings;
      EXPECT_TRUE(JsonReader(run.out).Document(&strings)) << run.out;
      EXPECT_NE(run.out.find("\"getPicture\": {\"result\": 0"), std::string::npos) << run.out;  // a.ebm, whole
    } else {
      EXPECT_NE(run.out.find(a + ": IsSupported 1;"), std::string::npos) << run.out;
    }
  }
}

// Caught in the middle of writing an output: no partial file, no temporary.
TEST(Interrupt, AnOutputCaughtHalfWrittenLeavesNothing) {
  for (const bool noUnnamedFiles : {false, true}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(noUnnamedFiles ? "temporary name" : "unnamed file") + (replacing ? ", replacing" : ""));
      Folder dir;
      const std::string input = dir.Put("a.ebm", Distinct24());
      if (replacing) dir.Put("a.png", Text("earlier"));
      // Kept outside `dir`, so it does not appear in the sets compared below; the process number
      // keeps test programs that run at the same time apart.
      const std::string mark = (fs::temp_directory_path() / ("spihost-mark-" + std::to_string(getpid()))).string();
      unlink(mark.c_str());
      auto environment = Shim(noUnnamedFiles, false);
      environment.push_back({"SPIHOST_SHIM_STALL", mark});
      Background spihost({"convert", input}, -1, environment);
      // The order matters: the mark says that half the picture is stored and the write is stuck,
      // and just then is the signal sent. Sent earlier, it could stop spihost before it had begun
      // an output.
      ASSERT_TRUE(WaitForFile(mark));
      ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
      spihost.Signal(SIGTERM);
      const Result run = spihost.Finish();
      unlink(mark.c_str());
      EXPECT_EQ(run.exitCode, 143) << run.err;
      EXPECT_NE(run.err.find("interrupted by SIGTERM, 1 not done"), std::string::npos) << run.err;
      if (replacing) {
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "a.png"}));
        EXPECT_EQ(Slurp(dir / "a.png"), "earlier");
      } else {
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm"}));
      }
    }
  }
}

// Large emblems keep the workers decoding and encoding: an interrupt at
// whatever point leaves only whole outputs.
TEST(Interrupt, ABatchOfLargeEmblemsLeavesOnlyWholeOutputs) {
  Folder dir;
  // Each decodes to 6000 * 6000 * 3 = 108,000,000 bytes, so two workers still have plenty to do
  // when the signal comes after 300 ms.
  for (int i = 0; i < 8; ++i) dir.Put("in/e" + std::to_string(i) + ".ebm", Large8(6000, 6000));
  Background spihost({"convert", "-j", "2", dir / "in", "-o", dir / "out"});
  ASSERT_TRUE(spihost.WaitUntilItCatchesSignals());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  spihost.Signal(SIGINT);
  const Result run = spihost.Finish();
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("; interrupted by SIGINT, "), std::string::npos) << run.err;
  for (const auto& f : dir.Files()) {
    if (f.rfind("in/", 0) == 0) continue;
    SCOPED_TRACE(f);
    ASSERT_EQ(f.find(".part-"), std::string::npos);
    // Reading decodes the whole picture, so a PNG that was cut short would throw here even if its
    // name looked finished. How many outputs exist depends on timing and is not checked.
    EXPECT_EQ(ReadPngFile(dir / f).width, 6000);
  }
}

TEST(Help, DocumentsTheExitCodesOfAnInterrupt) {
  const Result run = Spihost({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("130 interrupted by SIGINT"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("143 ended by SIGTERM"), std::string::npos) << run.out;
}

// ------------------------------------------------------------ folders

// spihost without the right to pass over permissions: as it stands for any
// user but root; for root without the capabilities that override them
// (the build folder stays within reach), else as the user nobody. Empty,
// with the reason, when none of these can run spihost here.
std::vector<std::string> WithoutOverridingPermissions(std::string* why) {
  if (geteuid() != 0) return {SPIHOST_PATH};
  // Tried in order. The first stays root but gives up the rights to pass over permissions, so the
  // build folder is still readable; the second changes to user and group 65534, which works where
  // that user can reach the program.
  const std::vector<std::vector<std::string>> ways = {
      {"setpriv", "--bounding-set=-dac_override,-dac_read_search", SPIHOST_PATH},
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SPIHOST_PATH}};
  for (const auto& way : ways) {
    std::vector<std::string> probe = way;
    probe.push_back("plugin");  // loads the module: the build folder is within reach
    // A missing setpriv shows as exit 127 from the failed exec, so it is passed over like a way
    // that runs and fails, and its output goes into the reason for skipping.
    const Result run = RunCommand(probe, {}, false, {});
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
  // mkdtemp makes a folder that its owner alone may enter, and spihost may run as another user
  // here.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the user nobody writes its outputs here
  dir.Put("tree/ok.ebm", Distinct24());
  dir.Put("tree/locked/hidden.ebm", Distinct24());
  dir.Put("tree/secret.ebm", Distinct24());
  dir.Put("locked/x.ebm", Distinct24());
  // Sets the modes outright, so the result does not depend on the umask. The files are put in
  // place first, since the locked folders could not be filled afterwards without root.
  for (const char* d : {"tree", "tree/locked", "locked"}) ASSERT_EQ(chmod((dir / d).c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "tree/ok.ebm").c_str(), 0644), 0);
  // No one may read these, their owner included.
  for (const char* d : {"tree/locked", "locked", "tree/secret.ebm"}) ASSERT_EQ(chmod((dir / d).c_str(), 0), 0);
  auto command = [&](std::vector<std::string> args) {
    std::vector<std::string> all = spihost;
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand(all, {}, false, {});
  };
  Result run = command({"convert", "-r", dir / "tree", "-o", dir / "out/"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(dir / "tree/locked" + ": cannot read the folder: Permission denied"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(dir / "tree/secret.ebm" + ": cannot open the file: Permission denied"), std::string::npos)
      << run.err;
  // The 2 inputs are ok.ebm and secret.ebm. hidden.ebm is not counted, as its folder could not be
  // listed, but that folder is a failure of its own, which makes 2 failures beside 1 conversion.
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
  // Gives the rights back so that ~Folder can empty the locked folders when the test is not run by
  // root. The checks on spihost's runs are EXPECTs, so a failed one still gets here.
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
  // The folder counts as a failure but not as an input, hence "0 of 0" together with "failed 1".
  EXPECT_NE(run.err.find("converted 0 of 0; failed 1 (no emblems in the folder 1)"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "out"));

  // A name that ends like a picture, in either case, names a file, which cannot take the outputs
  // of a folder or of two inputs. That is a usage error, found before anything is written.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"convert", dir / "empty", "-o", dir / "x.png"},
                                               std::vector<std::string>{"convert", a, b, "-o", dir / "both.PNG"},
                                               std::vector<std::string>{"convert", a, b, "-o", dir / "both.bmp"}}) {
    SCOPED_TRACE(args[args.size() - 1]);
    run = Spihost(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("names a file, but"), std::string::npos) << run.err;
  }
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"a.ebm", "b.ebm"}));
  // Asked directly because Files leaves out folders: a folder made under this name by mistake
  // would not show in the set above.
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  // Written as a folder, such a name is one.
  run = Spihost({"convert", a, b, "-o", dir / "both.png/"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "both.png/a.png"));
}

// An output folder that cannot be made says why (here: its path is too long).
TEST(Folders, AnOutputFolderThatCannotBeMadeSaysWhy) {
  Folder dir;
  std::string relative;
  // 15 folders of 240 letters and a slash are 3615 characters. The input's path stays under the
  // limit of 4096, and no single name exceeds 255.
  for (int i = 0; i < 15; ++i) relative += std::string(240, static_cast<char>('a' + i)) + "/";
  const std::string input = dir.Put("in/" + relative + "e.ebm", Distinct24());
  const std::string out = dir / (std::string(250, 'o') + "/" + std::string(250, 'p'));
  // The output adds 250 + 1 + 250 characters and a slash, so with the relative part it passes 4096
  // before the temporary folder's own name is counted. Checked here, so that the test cannot
  // quietly stop testing anything.
  ASSERT_GT(out.size() + 1 + relative.size(), std::size_t{PATH_MAX});
  const Result run = Spihost({"convert", "-r", dir / "in", "-o", out + "/"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("e.ebm: cannot write the output: cannot create the folder "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(": File name too long"), std::string::npos) << run.err;
  // The cause must be that of the folder itself, not the error that a later attempt to open a file
  // in the missing folder would give.
  EXPECT_EQ(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

// ------------------------------------------------------------ names on a terminal and in JSON

TEST(Names, ControlCharactersInANameAreShownEscaped) {
  Folder dir;
  // The name holds ESC ]0;TITLE BEL, which many terminals take as an order to change the window's
  // title. Printed raw in a message, it would act on the terminal of whoever runs spihost.
  const std::string title = dir.Put("x\x1b]0;TITLE\a.ebm", Text("nope"));
  // Printed raw, the newlines in this name would put a line on the screen that reads like
  // spihost's own summary.
  const std::string forged = dir.Put("a\nspihost: converted 9 of 9\n.ebm", Text("nope"));
  Result run = Spihost({"convert", title, forged});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\a'), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("$'" + dir.path().string() + "/x\\e]0;TITLE\\a.ebm': not an emblem"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\\nspihost: converted 9 of 9\\n.ebm': not an emblem"), std::string::npos) << run.err;
  // Goes through the output by lines: one that starts with anything but "spihost: " must have come
  // from a name that was not escaped.
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line, "spihost: converted 9 of 9");
    EXPECT_EQ(line.rfind("spihost: ", 0), 0u) << "a line that does not come from spihost: " << line;
  }
  run = Spihost({"info", title});
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("x\\e]0;TITLE\\a.ebm': IsSupported 0"), std::string::npos) << run.out;
}

TEST(Names, InfoJsonIsValidForANameThatIsNotUtf8AndGivesItBack) {
  Folder dir;
  const std::string bad = dir.Put("bad\xff\xfe.ebm", Distinct24());
  // A quote, a backslash and a newline: the three kinds of character that would break a JSON
  // string if written unescaped.
  const std::string odd = dir.Put("odd \"q\" \\\n.ebm", Text("nope"));
  const Result run = Spihost({"info", "--json", bad, odd});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> strings;
  ASSERT_TRUE(JsonReader(run.out).Document(&strings)) << run.out;
  // The reader undoes the escapes, so finding the very path shows that nothing in the name was
  // lost or replaced.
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
  std::thread writer([&] {
    // Opening the FIFO for writing blocks until spihost opens it for reading, which is why this
    // runs in a thread. Closing it afterwards gives spihost the end of its input.
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = write(fd, emblem.data(), emblem.size());
      close(fd);
    }
  });
  Background reader({"info", fifo});  // a second open of the FIFO would wait for ever: Finish ends it
  Result run = reader.Finish();
  writer.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(fifo + ": IsSupported 1; GetPictureInfo 0: 24 x 24, 24 bits; GetPicture 0: 24 x 24"),
            std::string::npos)
      << run.out;

  // A file of 2 GiB and more, mostly a hole, with an emblem at its start.
  const std::string big = dir.Put("big.ebm", emblem);
  // 2147483653, just past what a signed 32-bit number holds, so a size kept in one would come out
  // wrong.
  const std::uint64_t size = (std::uint64_t{2} << 30) + 5;
  // Extends the file without storing the zeros, so the test needs next to no disk space where the
  // file system supports holes.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(size)), 0);
  run = Spihost({"info", "--json", big});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"bytes\": " + std::to_string(size)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"getPicture\": {\"result\": 0, \"width\": 24"), std::string::npos) << run.out;
}

// ------------------------------------------------------------ memory

TEST(Memory, AnEmblemLargerThanTheWholeBudgetFailsNamingItsSize) {
  Folder dir;
  const std::string huge = dir.Put("huge.ebm", Large8(9999, 9999));
  // The file itself is tiny, so the refusal has to come from the picture's dimensions. One 24-bit
  // copy has 9999 rows of 30000 bytes, about 286 MiB, and the figure expected below is about twice
  // that.
  ASSERT_LT(fs::file_size(huge), 2000u);
  Result run = Spihost({"convert", "--memory", "64M", huge});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(huge + ": too large for the memory budget: it needs about 57"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("MiB to convert (9999 x 9999), more than the whole budget of 64 MiB (see --memory)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "huge.png"));

  // Scaled outputs count: 1000 x 1000 fits at scale 1, not as a BMP at scale 8.
  const std::string big = dir.Put("big.ebm", Large8(1000, 1000));
  // At scale 1 the pixels take 3,000,000 bytes. At scale 8 the output is 8000 x 8000, or
  // 192,000,000 bytes (about 183 MiB), which alone exceeds the 64 MiB.
  run = Spihost({"convert", "--memory", "64M", "--format", "bmp", big});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadBmpFile(dir / "big.bmp").width, 1000);
  run = Spihost({"convert", "--memory", "64M", "--format", "bmp", "--scale", "8", big});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("to convert (1000 x 1000, at scale 8), more than the whole budget"), std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBmpFile(dir / "big.bmp").width, 1000);  // the earlier output stays
}

TEST(Memory, ABudgetThatHoldsOneJobAtATimeStillConvertsAll) {
  Folder dir;
  for (int i = 0; i < 6; ++i) dir.Put("in/e" + std::to_string(i) + ".ebm", Large8(2000, 2000));
  // One picture of 2000 x 2000 is 12,000,000 bytes, about 11.4 MiB before any second copy, so six
  // at once do not fit in 40 MiB. The six workers must wait for memory and may not fail for lack
  // of it.
  const Result run = Spihost({"convert", "-j", "6", "--memory", "40M", dir / "in", "-o", dir / "out"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("converted 6 of 6"), std::string::npos) << run.err;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadPngFile(dir / ("out/e" + std::to_string(i) + ".png")).width, 2000);
}

}  // namespace
