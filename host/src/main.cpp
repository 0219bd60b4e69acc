// spihost: loads an emblem plug-in as a viewer would and converts emblems
// to PNG, reports what the plug-in says of them, or shows its strings.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dadazava_config.h"
#include "host/src/commands.h"
#include "host/src/gallery.h"
#include "host/src/interrupt.h"
#include "host/src/io.h"
#include "host/src/memory.h"
#include "host/src/plugin.h"

namespace {

// The word a bare --transparent is expanded to. It is not six hex digits, so it can never be taken
// for a colour.
constexpr const char kGameRule[] = "game";

// `--transparent` takes an optional colour. A parser cannot tell
// "--transparent a.ebm" (the default rule, then an input) from a colour, so
// the bare option is spelled out as "--transparent=game" first, and a
// following word is taken as the colour only when it is six hex digits.
// Everything after "--" is an input, wherever it stands (the parser would
// take it only before the first input): it is kept apart in `afterMark`.
std::vector<std::string> PrepareArguments(int argc, char** argv, std::vector<std::string>* afterMark,
                                          bool* marked) {
  // The program's name is left out, because CLI11's parse of a vector expects only the words after
  // it.
  std::vector<std::string> args(argv + 1, argv + argc);
  // The test is on form alone: "ff00ff" passes and "a.ebm" does not, but a file named "facade"
  // right after the option would be read as a colour. Writing --transparent=game avoids that.
  auto isColour = [](const std::string& s) {
    return s.size() == 6 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only the first mark counts; a later "--" lands in afterMark as an input. From "convert a.ebm
    // -- -b.ebm" the parser gets "convert a.ebm", and afterMark gets "-b.ebm".
    if (args[i] == "--") {
      // The words are copied out before the resize below destroys them. The resize drops the mark
      // as well, so the parser never sees it.
      afterMark->assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      args.resize(i);
      *marked = true;
      break;
    }
    // Only the bare word is rewritten. A spelling that already has "=" passes through as it is,
    // and main checks its value after parsing.
    if (args[i] != "--transparent") continue;
    if (i + 1 < args.size() && isColour(args[i + 1])) {
      // The colour is joined on before its own word is erased: "--transparent ff00ff a.ebm"
      // becomes "--transparent=ff00ff a.ebm". The "=" ties the value to the option, so the parser
      // cannot take the input that follows as the value.
      args[i] += "=" + args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      args[i] += std::string("=") + kGameRule;
    }
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  return args;
}

// The help texts are plain strings. The exit codes, sizes and masks in them are not drawn from the
// constants the code uses, so a change of behaviour has to be made here by hand too.
const char kFooter[] = R"(
Examples:
  spihost convert emblem.ebm                   writes emblem.png beside it
  spihost convert -r cache/ -o png/            a whole emblem cache, subfolders kept
  spihost convert --scale 4 --transparent a.ebm -o a-big.png
  cat blob | spihost convert - -o - > a.png    an emblem from standard input, PNG to standard output
  spihost info --json *.ebm                    what the plug-in says of each file
  spihost gallery -r cache/ -o gallery.html    every emblem and refusal on one page
  spihost plugin                               the plug-in's four information strings

Exit codes: 0 every input converted, 1 any input failed (or a folder could not
be read, or held no emblems, or standard output could not be written), 2 usage
error, 130 interrupted by SIGINT (Ctrl-C), 143 ended by SIGTERM, 128 + N ended
by another signal N (SIGHUP, SIGQUIT, SIGALRM ...; one the parent ignored stays
ignored). An interrupt stops at once and leaves no partial output.)";

const char kConvertFooter[] = R"(
Each input is an emblem file, a folder (the files in it that match the
plug-in's pattern, "*.ebm", in any letter case; with -r also in its
subfolders), or - for standard input. Outputs are named after their inputs
(a.ebm becomes a.png) and go beside them, or into OUT when OUT is a folder
(one that exists or ends with /, or whenever there are several inputs or
a folder among them); the subfolders of a folder input are kept there.
After --, every word is an input, even one that starts with -.
An existing output is replaced whole and keeps its permissions; one that is
not a regular file (a device, a FIFO, any symbolic link) or is read-only
is left alone, no emblem (*.ebm, or a file that starts 78 9C) is
ever replaced, and no output may replace an input.

Each conversion's memory is estimated from the emblem's header before it is
decoded, and conversions run side by side only while their estimates fit in
--memory (default: half of what the process may use: the machine's memory,
its control group's limit or its ulimit, whichever is lowest). Standard
input is read to 1 MiB at most; an emblem is never larger than 10000 bytes.

--transparent writes a PNG with alpha. Without a colour it follows the game
client, which works in 16-bit colour: every pixel whose colour masked with
f8f8f8 is f800f8 (magenta, ff00ff down to f807f8 and the like) becomes
see-through. --transparent RRGGBB makes exactly that one colour see-through
instead (write --transparent=RRGGBB to be explicit).

Examples:
  spihost convert a.ebm b.ebm -o out/
  spihost convert -r -j 8 cache/ -o png/
  spihost convert --format bmp a.ebm
  spihost convert --scale 8 --transparent ff00ff a.ebm -o a.png
  cat a.ebm | spihost convert - -o - > a.png)";

const char kGalleryFooter[] = R"(
The inputs are taken as convert takes them. The page shows every emblem at
its own size exactly as the plug-in decodes it (magenta kept) and enlarged
with the game's magenta see-through, with its name, its kind (bit count,
compression, size in bytes, width x height), and for every refused file the
words spihost info gives for why. Files that decode to the same picture
share one card; a folder that cannot be read or holds no emblem has a card
with its reason. The pictures are packed into a few PNG sprite sheets in
PAGE.html.files/ beside the page (the user's own folder, that page's
alone); the page needs nothing else, and no network. The sheets are
written first and the page last, each whole; of the sheets that the page's
last run wrote, those the new page does not use are removed, and nothing
else. The page never replaces an input, an emblem or any zlib stream, nor
takes an emblem's name (*.ebm).

Exit codes: 0 every input shown as a picture; 1 any input refused or
unreadable, or a folder unreadable or without emblems (the page is written
all the same, with the reasons), or no page written (nothing to show, or a
write failed); 2 usage error; 130 and 143 after SIGINT and SIGTERM, which
take back the sheets this run added and leave any earlier page as it was.

Examples:
  spihost gallery -r cache/ -o gallery.html
  spihost gallery a.ebm b.ebm uploads/ -o /tmp/look.html)";

}  // namespace

// Declares the options, each bound to a local variable that the parser fills, then merges the
// words after "--", checks the values that depend on each other, and only then loads the plug-in
// and runs the chosen command. A mistake found by these checks therefore ends with the usage exit
// code before the plug-in is touched.
int main(int argc, char** argv) {
  // Before anything opens a file: no file may take the number of a closed
  // standard stream.
  if (!spihost::SecureStandardStreams()) {
    // If standard error is itself the closed stream, this message is lost and the exit code alone
    // tells of the failure.
    std::fprintf(stderr, "spihost: a standard stream is closed and /dev/null cannot be opened in its place\n");
    return spihost::kExitFailed;
  }
  // Process-wide set-up, done ahead of parsing and so the same for every subcommand.
  spihost::StartInterruptWatcher();
  spihost::CaptureUmask();
  spihost::RaiseOpenFileLimit();

  CLI::App app{"spihost: a command-line host for the emblem import plug-in Dadazava.spi.\n"
               "It loads the plug-in as an image viewer would and uses only its six exports.",
               "spihost"};
  app.footer(kFooter);
  app.set_version_flag("--version", "spihost " DADAZAVA_VERSION);
  // Exactly one subcommand must be given; with none, the parse throws and the run ends as a usage
  // error.
  app.require_subcommand(1);
  // Lets --plugin stand after the subcommand too, as in "convert --plugin X a.ebm". Subcommands
  // take this setting from the parent when they are created, so it has to come before the
  // add_subcommand calls.
  app.fallthrough();
  // The default is in place before the option is bound to it; parsing overwrites it only when
  // --plugin is given.
  std::string pluginPath = spihost::DefaultPluginPath();
  app.add_option("--plugin", pluginPath,
                 "the plug-in module to load (default: Dadazava.spi beside spihost, else "
                 DADAZAVA_MODULE_FROM_BINDIR " from spihost's folder)")
      ->type_name("PATH");

  spihost::ConvertOptions convert;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. The range
  // check on --jobs applies to a value the user gives, not to this default.
  convert.jobs = std::max(1u, std::thread::hardware_concurrency());
  std::string format = "png";
  // Stays empty when the option is not given, which is how the code after the parse tells that no
  // transparency was asked for.
  std::string transparent;
  auto* convertCmd = app.add_subcommand("convert", "convert emblems to PNG (or BMP)");
  convertCmd->footer(kConvertFooter);
  // Not marked as required: with "convert -- a.ebm" the parser sees no input at all. The check for
  // an empty list comes after the words behind "--" have been added.
  convertCmd->add_option("inputs", convert.inputs, "emblem files, folders, or - for standard input (after --, "
                                                   "every word is an input)")
      ->type_name("INPUT");
  convertCmd->add_option("-o,--output", convert.output,
                         "output file, folder, or - for standard output (default: beside each input)")
      ->type_name("OUT");
  convertCmd->add_flag("-r,--recursive", convert.recursive, "look in subfolders of folder inputs too");
  // The names are matched with their case, so "PNG" is refused as a usage error.
  convertCmd->add_option("--format", format, "output format")
      ->check(CLI::IsMember({"png", "bmp"}))
      ->capture_default_str();
  // The lower bound keeps a scale of 0 from producing an empty picture. At the upper bound an
  // emblem of 24 x 24 pixels becomes 1536 x 1536.
  convertCmd->add_option("--scale", convert.scale, "enlarge by whole pixels (each pixel becomes N x N)")
      ->check(CLI::Range(1, 64))
      ->type_name("N")
      ->capture_default_str();
  convertCmd
      ->add_option("--transparent", transparent,
                   "PNG with alpha: the game's see-through magenta, or exactly RRGGBB")
      ->type_name("[RRGGBB]");
  convertCmd->add_option("-j,--jobs", convert.jobs, "worker threads (default: all cores)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  convertCmd->add_flag("-q,--quiet", convert.quiet, "no progress bar and no summary");
  // Kept as text because ParseMemorySize, not the parser, understands the units. Left empty, it
  // leaves the budget in the options untouched.
  std::string memory;
  convertCmd->add_option("--memory", memory,
                         "memory budget for the conversions under way, e.g. 512M or 4G "
                         "(default: half of what the process may use)")
      ->type_name("SIZE");

  spihost::InfoOptions info;
  auto* infoCmd = app.add_subcommand("info", "what the plug-in says of each input, and what it decodes");
  infoCmd->add_option("inputs", info.inputs, "emblem files, folders, or - for standard input (after --, "
                                             "every word is an input)")
      ->type_name("INPUT");
  infoCmd->add_flag("-r,--recursive", info.recursive, "look in subfolders of folder inputs too");
  infoCmd->add_flag("--json", info.json, "one JSON object per input, in a JSON array");

  spihost::GalleryOptions gallery;
  // Copied before the parse, so both commands start from the same default and a -j given to one
  // does not reach the other.
  gallery.jobs = convert.jobs;
  std::string galleryMemory;
  auto* galleryCmd = app.add_subcommand("gallery", "one page that shows every emblem, its kind, and why any is refused");
  galleryCmd->footer(kGalleryFooter);
  galleryCmd->add_option("inputs", gallery.inputs, "emblem files, folders, or - for standard input (after --, "
                                                   "every word is an input)")
      ->type_name("INPUT");
  // Required by the parser itself, unlike convert's output, which can default to a place beside
  // each input.
  galleryCmd->add_option("-o,--output", gallery.output, "the page to write; its sheets go into PAGE.html.files/ beside it")
      ->required()
      ->type_name("PAGE.html");
  galleryCmd->add_flag("-r,--recursive", gallery.recursive, "look in subfolders of folder inputs too");
  galleryCmd->add_option("-j,--jobs", gallery.jobs, "worker threads (default: all cores)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  galleryCmd->add_flag("-q,--quiet", gallery.quiet, "no progress bar and no summary");
  galleryCmd->add_option("--memory", galleryMemory, "memory budget for the decodes under way (default: half the machine's memory)")
      ->type_name("SIZE");

  auto* pluginCmd = app.add_subcommand("plugin", "the plug-in's four information strings");

  std::vector<std::string> afterMark;
  // Kept apart from afterMark because "--" may be the last word: the list is then empty, yet the
  // mark was there.
  bool marked = false;
  try {
    app.parse(PrepareArguments(argc, argv, &afterMark, &marked));
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing as well, with exit code 0. Their text is
    // gathered in a string first, so that one checked write can send it and a failure can be
    // reported.
    std::ostringstream out;
    const int code = app.exit(e, out, std::cerr);
    // CLI11 has a different code for each kind of parse error; all of them become the one
    // documented usage code.
    if (code != 0) return spihost::kExitUsage;
    // --help and --version: what they write must reach standard output.
    const spihost::Problem failed = spihost::WriteStandardOutput(out.str());
    if (failed.Failed()) {
      std::fprintf(stderr, "spihost: %s\n", failed.Text().c_str());
      return spihost::kExitFailed;
    }
    return spihost::kExitOk;
  }
  // A subcommand converts to true when it was given on the command line. The plugin command takes
  // no inputs and leaves the pointer null, which the checks below rely on.
  std::vector<std::string>* inputs = *convertCmd  ? &convert.inputs
                                     : *infoCmd  ? &info.inputs
                                     : *galleryCmd ? &gallery.inputs
                                                 : nullptr;
  if (marked) {
    // Refuses "spihost plugin --" even when nothing follows the mark.
    if (inputs == nullptr) {
      std::fprintf(stderr, "spihost: -- stands before inputs, after convert, info or gallery\nRun with --help for more information.\n");
      return spihost::kExitUsage;
    }
    // Appended at the end, so inputs keep the order in which they were typed.
    inputs->insert(inputs->end(), afterMark.begin(), afterMark.end());
  }
  if (inputs != nullptr && inputs->empty()) {
    std::fprintf(stderr, "spihost: %s needs at least one INPUT: an emblem file, a folder, or - for standard input\n"
                         "Run with --help for more information.\n",
                 *convertCmd ? "convert" : *infoCmd ? "info" : "gallery");
    return spihost::kExitUsage;
  }

  if (!transparent.empty()) {
    if (transparent == kGameRule) {
      convert.transparency.kind = spihost::Transparency::Kind::kGameRule;
    } else if (transparent.size() == 6 &&
               transparent.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
      convert.transparency.kind = spihost::Transparency::Kind::kExact;
      // Six hex digits are at most ffffff, so the conversion can neither throw nor overflow. Red
      // ends up in the highest of the three bytes, the order in which PngWriter packs a pixel
      // before it asks for a match.
      convert.transparency.colour = static_cast<std::uint32_t>(std::stoul(transparent, nullptr, 16));
    } else {
      std::fprintf(stderr, "spihost: --transparent takes a colour of six hex digits, RRGGBB, not \"%s\"\n",
                   transparent.c_str());
      return spihost::kExitUsage;
    }
  }
  convert.bmp = format == "bmp";
  if (!memory.empty()) {
    const auto bytes = spihost::ParseMemorySize(memory);
    if (!bytes) {
      std::fprintf(stderr, "spihost: --memory takes a size of at least 1M, such as 512M or 4G, not \"%s\"\n",
                   memory.c_str());
      return spihost::kExitUsage;
    }
    convert.memoryBudget = *bytes;
  }
  if (!galleryMemory.empty()) {
    const auto bytes = spihost::ParseMemorySize(galleryMemory);
    if (!bytes) {
      std::fprintf(stderr, "spihost: --memory takes a size of at least 1M, such as 512M or 4G, not \"%s\"\n",
                   galleryMemory.c_str());
      return spihost::kExitUsage;
    }
    gallery.memoryBudget = *bytes;
    // The gallery has no scale, format or transparency options, so the estimate is for a plain PNG
    // at the emblem's own size.
    const std::uint64_t least = spihost::LeastMemoryBudget(1, false, false);
    if (gallery.memoryBudget < least) {
      // Adding one less than a mebibyte before the shift rounds up, so the size suggested is one
      // that passes. The least here is slightly over 2 MiB, so 2M is refused and 3M suggested.
      std::fprintf(stderr,
                   "spihost: --memory %s is less than one emblem takes: an emblem of 24 x 24 pixels needs about %s; "
                   "give at least %lluM\n",
                   galleryMemory.c_str(), spihost::SizeText(least).c_str(),
                   static_cast<unsigned long long>((least + (std::uint64_t{1} << 20) - 1) >> 20));
      return spihost::kExitUsage;
    }
  }
  // Has to follow both the format and the transparency steps above, since it compares their
  // results.
  if (convert.bmp && convert.transparency.kind != spihost::Transparency::Kind::kNone) {
    std::fprintf(stderr, "spihost: --transparent needs PNG output; BMP has no alpha here\n");
    return spihost::kExitUsage;
  }
  // Zero means that no --memory was given; the command then works with a default.
  if (convert.memoryBudget != 0) {
    // A budget that not even an emblem of the usual size fits in would
    // fail every conversion.
    const std::uint64_t least = spihost::LeastMemoryBudget(
        convert.scale, convert.bmp, convert.transparency.kind != spihost::Transparency::Kind::kNone);
    if (convert.memoryBudget < least) {
      const std::uint64_t mebibytes = (least + (std::uint64_t{1} << 20) - 1) >> 20;
      std::fprintf(stderr,
                   "spihost: --memory %s is less than one conversion takes: an emblem of 24 x 24 pixels needs "
                   "about %s with these settings; give at least %lluM\n",
                   memory.c_str(), spihost::SizeText(least).c_str(), static_cast<unsigned long long>(mebibytes));
      return spihost::kExitUsage;
    }
  }

  try {
    // Local to the try block: the plug-in outlives the command that uses it, and is destroyed
    // before a handler prints its message.
    spihost::Plugin plugin(pluginPath);
    // Only one of these can be true, as one subcommand is required, so their order does not
    // matter.
    if (*convertCmd) return spihost::RunConvert(plugin, convert);
    if (*infoCmd) return spihost::RunInfo(plugin, info);
    if (*galleryCmd) return spihost::RunGallery(plugin, gallery);
    if (*pluginCmd) return spihost::RunPluginInfo(plugin);
  } catch (const spihost::UsageError& e) {
    // Lets a command reject its arguments after parsing with the same hint and exit code as the
    // checks above.
    std::fprintf(stderr, "spihost: %s\nRun with --help for more information.\n", e.what());
    return spihost::kExitUsage;
  } catch (const spihost::PluginError& e) {
    std::fprintf(stderr, "spihost: %s\n", e.what());
    return spihost::kExitFailed;
  } catch (const std::exception& e) {
    // Comes after the more specific handlers. An exception such as std::bad_alloc ends here with a
    // message and the failure code, not in an abrupt termination.
    std::fprintf(stderr, "spihost: %s\n", e.what());
    return spihost::kExitFailed;
  }
  // Not reached after a successful parse, which guarantees a subcommand; it gives every path a
  // return value.
  return spihost::kExitUsage;
}
