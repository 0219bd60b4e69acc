// End-to-end tests of what spihost does with what stands at an output's
// name: files that are not regular, links (into /proc, through /dev/fd),
// read-only files and file systems, emblems, files it replaces, and
// outputs that would be one file, however spelt.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/tests/e2e/support.h"

namespace e2e {
namespace {

// What stands at the output's name is refused and stays as it was: a
// FIFO, a device node, any symbolic link (into /proc, to nothing, to a
// plain file), a read-only file (with a hard link to it).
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
       "is a symbolic link (to /proc/self/fd/1)"},
      {"a link to a link to standard output",
       [](const std::string& p) {
         return symlink("/proc/self/fd/1", (p + ".via").c_str()) == 0 &&
                symlink((fs::path(p).filename().string() + ".via").c_str(), p.c_str()) == 0;
       },
       "is a symbolic link (to out.png.via)"},
      // /dev/fd and /dev/stdout are themselves links into /proc.
      {"a link to /dev/fd/1", [](const std::string& p) { return symlink("/dev/fd/1", p.c_str()) == 0; },
       "is a symbolic link (to /dev/fd/1)"},
      {"a link to /dev/stdout", [](const std::string& p) { return symlink("/dev/stdout", p.c_str()) == 0; },
       "is a symbolic link (to /dev/stdout)"},
      {"a link to a link to a folder in /proc",
       [](const std::string& p) {
         return symlink("/dev", (p + ".dev").c_str()) == 0 &&
                symlink((fs::path(p).filename().string() + ".dev/fd/1").c_str(), p.c_str()) == 0;
       },
       "is a symbolic link (to out.png.dev/fd/1)"},
      {"a link to nothing", [](const std::string& p) { return symlink("nowhere.png", p.c_str()) == 0; },
       "is a symbolic link (to nowhere.png)"},
      {"a link to a FIFO",
       [](const std::string& p) { return mkfifo((p + ".fifo").c_str(), 0644) == 0 && symlink("out.png.fifo", p.c_str()) == 0; },
       "is a symbolic link (to out.png.fifo)"},
      // A link is never followed, whatever it leads to: what it leads to
      // can change between any look and any write.
      {"a link to a plain file",
       [](const std::string& p) {
         std::ofstream(p + ".real") << "earlier";
         return symlink("out.png.real", p.c_str()) == 0;
       },
       "is a symbolic link (to out.png.real)"},
      {"a read-only file",
       [](const std::string& p) {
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
    EXPECT_EQ(run.out, "") << "the picture went to standard output";
    EXPECT_NE(run.err.find(input + ": cannot write the output: " + output + " " + c.message), std::string::npos)
        << run.err;
    const Mode after = ModeOf(output);
    EXPECT_TRUE(after.exists);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.links, before.links);
    if (S_ISREG(before.mode)) {
      EXPECT_EQ(Slurp(output), "earlier");
    }
    if (fs::exists(output + ".real")) {
      EXPECT_EQ(Slurp(output + ".real"), "earlier");
    }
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
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    const Result run = Spihost({"convert", input}, Launch().WithEnvironment(Shim(noUnnamedFiles, false)));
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
    const std::string stem(240, 'n');
    const std::string input = dir.Put(stem + ".ebm", Distinct24());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const Result run = Spihost({"convert", input}, Launch().WithEnvironment(Shim(noUnnamedFiles, false)));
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


// One file reached by two spellings is one output, whatever the spelling:
// a relative and an absolute path, or a folder reached through a link.
TEST(Convert, OutputsAreComparedByTheFilesTheyAre) {
  const auto red = [](int, int) { return 0xFF0000u; };
  Folder dir;
  dir.Put("a.ebm", Emblem24(2, 2, red));
  const std::string upper = dir.Put("a.EBM", Distinct24());  // a second emblem, also giving a.png
  Result run = Spihost({"convert", "a.ebm", upper}, Launch().In(dir.path().string()));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(upper + ": clashing output names: " + (dir / "a.png") + " is already the output of a.ebm"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("converted 1 of 2"), std::string::npos) << run.err;
  ExpectPicture(ReadPngFile(dir / "a.png"), 2, 2, red);

  // The same folder through a link to it.
  const std::string first = dir.Put("in/x.ebm", Emblem24(2, 2, red));
  dir.Put("in/x.EBM", Distinct24());
  ASSERT_EQ(symlink((dir / "in").c_str(), (dir / "alias").c_str()), 0);
  run = Spihost({"convert", first, dir / "alias/x.EBM"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(dir / "alias/x.EBM" + ": clashing output names: " + (dir / "alias/x.png") +
                         " is already the output of " + first),
            std::string::npos)
      << run.err;
  ExpectPicture(ReadPngFile(dir / "in/x.png"), 2, 2, red);

  // An existing output reached through a link to its folder is the file it is.
  run = Spihost({"convert", first, dir / "alias/x.EBM", "-o", dir / "in/"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("is already the output of"), std::string::npos) << run.err;
}

// An output is never an emblem: a name that matches the plug-in's pattern
// (as a file named "-o" among the emblems makes of "spihost convert *"), a
// file that starts with the bytes 78 9C; a link to either is a link, and
// refused as every link is.
TEST(Convert, AnEmblemIsNeverReplacedByAPicture) {
  Folder dir;
  const Bytes emblem = Distinct24();
  dir.Put("-o", Text("a file whose name a glob puts first"));
  dir.Put("a.ebm", emblem);
  dir.Put("b.ebm", emblem);
  // spihost convert *, as the shell spells it out.
  Result run = Spihost({"convert", "-o", "a.ebm", "b.ebm"}, Launch().In(dir.path().string()));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("b.ebm: cannot write the output: a.ebm has an emblem's name; no picture is written under it"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(fixture::ReadFileBytes(dir / "a.ebm"), emblem);

  struct Case {
    const char* output;
    const char* message;
  };
  dir.Put("copy", emblem);
  dir.Put("B.EBM", emblem);
  ASSERT_EQ(symlink("copy", (dir / "link.png").c_str()), 0);
  ASSERT_EQ(symlink("B.EBM", (dir / "named.png").c_str()), 0);
  const Case cases[] = {
      {"B.EBM", "B.EBM has an emblem's name; no picture is written under it"},
      {"new.Ebm", "new.Ebm has an emblem's name; no picture is written under it"},
      {"copy", "copy is an emblem (it starts with the bytes 78 9C); it was left alone"},
      // Links are never followed, so they lead to no emblem either.
      {"link.png", "link.png is a symbolic link (to copy); it was left alone"},
      {"named.png", "named.png is a symbolic link (to B.EBM); it was left alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    run = Spihost({"convert", "b.ebm", "-o", c.output}, Launch().In(dir.path().string()));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(std::string("b.ebm: cannot write the output: ") + c.message), std::string::npos) << run.err;
  }
  for (const char* name : {"a.ebm", "b.ebm", "B.EBM", "copy"}) EXPECT_EQ(fixture::ReadFileBytes(dir / name), emblem) << name;
  EXPECT_FALSE(fs::exists(dir / "new.Ebm"));
}

// On a file system mounted read-only an existing output that anyone may
// write is not "read-only": writing fails with the system's own words.
TEST(Convert, AnOutputOnAReadOnlyFileSystemSaysSo) {
  Folder dir;
  const std::string input = dir.Put("a.ebm", Distinct24());
  const std::string output = dir.Put("a.png", Text("earlier"));
  ASSERT_EQ(chmod(output.c_str(), 0644), 0);
  // The folder mounted again over itself, read-only, in a mount namespace
  // of spihost's own.
  const std::string script = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"";
  const Result run = RunCommand({"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                                 dir.path().string(), SpihostPath(), "convert", input});
  if (run.exitCode != 1 && run.err.find("spihost") == std::string::npos) {
    GTEST_SKIP() << "cannot mount a read-only folder here: " << run.err;
  }
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(input + ": cannot write the output: " + output + ": Read-only file system"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("read-only;"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(output), "earlier");
}
}  // namespace
}  // namespace e2e
