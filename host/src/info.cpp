// spihost info: what the module says of each input and what it decodes,
// as lines or as JSON; spihost plugin: the module's information strings.
#include "host/src/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "ebm/ebm.h"
#include "host/src/inputs.h"
#include "host/src/interrupt.h"
#include "host/src/io.h"
#include "host/src/memory.h"
#include "host/src/progress.h"
#include "host/src/results.h"
#include "host/src/text.h"

namespace fs = std::filesystem;

namespace spihost {

namespace {

// What Inspect gathers for one input, read by LineOf and JsonOf. When readProblem is set, the
// fields after it keep their defaults and mean nothing. An isSupported of -1 means the module
// wasn't asked, and width and height count only while pictureProblem is empty.
struct InfoRecord {
  std::string display;
  Problem readProblem;
  int isSupported = -1;
  int infoResult = 0;
  PictureInfo info{};
  int pictureResult = 0;
  Problem pictureProblem;
  int width = 0;
  int height = 0;
  bool sourceReadable = false;  // the stream inflated far enough to hold the header
  ebm::DibFields source{};
  std::uint64_t size = 0;
};

// The input is read once, whatever it is (a pipe gives its bytes only
// once), and the module is asked of those bytes in memory.
InfoRecord Inspect(Plugin& plugin, const Input& input) {
  InfoRecord r;
  r.display = input.display;
  InputData read;
  r.readProblem = ReadInput(input, &read);
  // Without bytes there is nothing to ask the module, so the record goes back with just its name
  // and the problem.
  if (r.readProblem.Failed()) {
    return r;
  }
  const std::vector<std::uint8_t>& data = read.bytes;
  r.size = read.size;
  // The module's probe reads 2000 bytes at an address, whatever the source's length.
  std::vector<std::uint8_t> probe(data);
  // Only the copy is padded: a source of 300 bytes gets 1700 zeros here, while the calls below
  // still pass the true data and its true length.
  if (probe.size() < 2000) probe.resize(2000, 0);
  std::memset(&r.info, 0, sizeof r.info);
  // Standard input has no path, so the module gets a null name there.
  r.isSupported = plugin.IsSupported(input.path == "-" ? nullptr : input.path.c_str(),
                                     reinterpret_cast<UINT_PTR>(probe.data()));
  // The data pointer of an empty vector may be null. An empty input is therefore passed as a real
  // address with length 0.
  static const std::uint8_t kNothing = 0;
  r.infoResult = plugin.GetPictureInfo(reinterpret_cast<const char*>(data.empty() ? &kNothing : data.data()),
                                       static_cast<LONG_PTR>(data.size()), kMemorySource, &r.info);
  if (r.infoResult == 0 && r.info.hInfo != nullptr) {
    // The pointer keeps its value, as JsonOf compares it with null to report textInfo. It must not
    // be read through after this.
    std::free(r.info.hInfo);  // a text block; this host shows none
  }
  Blocks blocks;
  r.pictureResult = plugin.GetPictureFromMemory(data.data(), data.size(), &blocks);
  r.pictureProblem = FromResult(r.pictureResult, data);
  if (!r.pictureProblem.Failed()) {
    PictureView view;
    // A result that reports success isn't taken at its word: ViewBlocks returns an empty string
    // for usable blocks, or the reason they can't be used, which becomes the picture problem.
    const std::string unusable = ViewBlocks(blocks, &view);
    if (unusable.empty()) {
      r.width = view.width;
      r.height = view.height;
    } else {
      r.pictureProblem = {"unusable picture", unusable};
    }
  }
  // Asked apart from the module's answers, so a source the module refuses can still have its
  // header shown.
  r.sourceReadable = ebm::PeekDibFields(data.data(), data.size(), &r.source);
  return r;
}

// "plain", "RLE8", ..., or "compression N".
std::string CompressionText(const ebm::DibFields& s) {
  const char* name = ebm::CompressionName(s.biBitCount, s.biCompression);
  return name != nullptr ? name : "compression " + std::to_string(s.biCompression);
}

// A negative height marks rows stored from the top down: -24 gives 24 rows. The value is widened
// before it is negated, since the lowest value of a narrower type has no positive counterpart.
long Rows(const ebm::DibFields& s) { return s.biHeight < 0 ? -static_cast<long>(s.biHeight) : s.biHeight; }

// Gives text such as "source 24 x 24, 8-bit RLE8, bottom-up". The sign that Rows removes comes
// back as the direction at the end.
std::string SourceText(const InfoRecord& r) {
  if (!r.sourceReadable) return "source header unreadable";
  const ebm::DibFields& s = r.source;
  return "source " + std::to_string(s.biWidth) + " x " + std::to_string(Rows(s)) + ", " +
         std::to_string(s.biBitCount) + "-bit " + CompressionText(s) + (s.biHeight < 0 ? ", top-down" : ", bottom-up");
}

std::string LineOf(const InfoRecord& r) {
  if (r.readProblem.Failed()) {
    return Shown(r.display) + ": " + r.readProblem.Text();
  }
  std::string line = Shown(r.display) + ": ";
  line += r.isSupported < 0 ? "IsSupported not asked" : "IsSupported " + std::to_string(r.isSupported);
  line += "; GetPictureInfo " + std::to_string(r.infoResult);
  // The size and depth are printed only on result 0; after another result just the number is
  // shown.
  if (r.infoResult == 0) {
    line += ": " + std::to_string(r.info.width) + " x " + std::to_string(r.info.height) + ", " +
            std::to_string(r.info.colorDepth) + " bits";
  }
  line += "; GetPicture " + std::to_string(r.pictureResult) + ": ";
  line += r.pictureProblem.Failed() ? r.pictureProblem.Text()
                                    : std::to_string(r.width) + " x " + std::to_string(r.height);
  line += "; " + SourceText(r);
  return line;
}

// Builds the object by hand, so each nested object opened in one step is closed in a later one:
// the brace of getPictureInfo closes where getPicture opens. An input that can't be read gives
// only "input" and "error".
std::string JsonOf(const InfoRecord& r) {
  std::string j = "{\"input\": " + JsonString(r.display);
  if (r.readProblem.Failed()) {
    return j + ", \"error\": " + JsonString(r.readProblem.Text()) + "}";
  }
  j += ", \"bytes\": " + std::to_string(r.size);
  j += ", \"isSupported\": " + (r.isSupported < 0 ? std::string("null") : std::to_string(r.isSupported));
  j += ", \"getPictureInfo\": {\"result\": " + std::to_string(r.infoResult);
  if (r.infoResult == 0) {
    j += ", \"left\": " + std::to_string(r.info.left) + ", \"top\": " + std::to_string(r.info.top) +
         ", \"width\": " + std::to_string(r.info.width) + ", \"height\": " + std::to_string(r.info.height) +
         ", \"xDensity\": " + std::to_string(r.info.x_density) +
         ", \"yDensity\": " + std::to_string(r.info.y_density) +
         ", \"colorDepth\": " + std::to_string(r.info.colorDepth) +
         ", \"textInfo\": " + (r.info.hInfo != nullptr ? "true" : "false");
  }
  j += "}, \"getPicture\": {\"result\": " + std::to_string(r.pictureResult);
  if (r.pictureProblem.Failed()) {
    j += ", \"error\": " + JsonString(r.pictureProblem.Text());
  } else {
    j += ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height);
  }
  j += "}, \"source\": ";
  if (r.sourceReadable) {
    j += "{\"width\": " + std::to_string(r.source.biWidth) +
         ", \"height\": " + std::to_string(Rows(r.source)) +
         ", \"bitCount\": " + std::to_string(r.source.biBitCount) +
         ", \"compression\": " + std::to_string(r.source.biCompression) +
         ", \"compressionName\": " + JsonString(CompressionText(r.source)) +
         ", \"topDown\": " + (r.source.biHeight < 0 ? "true" : "false") + "}";
  } else {
    j += "null";
  }
  return j + "}";
}

}  // namespace

int RunInfo(Plugin& plugin, const InfoOptions& options) {
  // Standard input gives its bytes only once, so a second "-" would have nothing left to read.
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
    throw UsageError("standard input (-) can be given only once");
  }
  // Records are written whole, under this lock; an interrupt closes the
  // JSON array after the last whole record, and nothing follows it. One
  // while the inputs are still being listed writes an empty array.
  std::mutex printing;
  // These two choose how the array ends: "[]" before the bracket is written, "]" after it with no
  // record yet, and a line break with "]" after a record. The interrupt handler reads them too, so
  // they change under the lock.
  bool opened = false;
  bool first = true;
  OnInterrupt([&](int) {
    std::lock_guard<std::mutex> hold(printing);
    if (options.json) WriteStandardOutput(!opened ? "[]\n" : first ? "]\n" : "\n]\n");
  });
  std::vector<FolderProblem> folderProblems;
  std::atomic<std::size_t> found{0};
  const std::vector<Input> inputs =
      ExpandInputs(ClassifyArguments(options.inputs), options.recursive, plugin.Patterns(), &folderProblems, &found);
  PrintFolderProblems(folderProblems);
  // A folder that failed makes the command fail in the end, but the inputs that were found are
  // still inspected.
  bool anyFailed = !folderProblems.empty();
  // Every write to standard output is checked: a full disk or a closed
  // standard output ends the command with the cause.
  const auto write = [](const std::string& text) {
    const Problem failed = WriteStandardOutput(text);
    if (failed.Failed()) std::fprintf(stderr, "spihost: %s\n", failed.Text().c_str());
    return !failed.Failed();
  };
  {
    std::lock_guard<std::mutex> hold(printing);
    opened = true;
    if (options.json && !write("[")) return kExitFailed;
  }
  for (const auto& input : inputs) {
    // Runs outside the lock, so an interrupt can finish the output while a long read or decode is
    // still going on.
    const InfoRecord record = Inspect(plugin, input);
    // The answers of IsSupported and GetPictureInfo don't count here: the exit status depends on
    // reading the input and getting a usable picture.
    anyFailed = anyFailed || record.readProblem.Failed() || record.pictureProblem.Failed();
    std::lock_guard<std::mutex> hold(printing);
    // Tested under the lock, so no record can follow an array the interrupt handler has already
    // closed.
    if (Interrupted()) break;
    // The separator goes before a record, not after it, so the last one has no comma behind it,
    // which JSON doesn't allow.
    const std::string text = options.json ? (first ? "\n" : ",\n") + JsonOf(record) : LineOf(record) + "\n";
    if (!write(text)) return kExitFailed;
    first = false;
  }
  ClearOnInterrupt();  // after an interrupt, this waits for the end
  // With no records the output is "[]" on one line; otherwise the bracket stands on a line of its
  // own.
  if (options.json && !write(first ? "]\n" : "\n]\n")) return kExitFailed;
  return anyFailed ? kExitFailed : kExitOk;
}

int RunPluginInfo(const Plugin& plugin) {
  static const char* const kRoles[] = {"interface", "name", "pattern", "type"};
  std::string text = "plug-in    " + Shown(plugin.path()) + "\n";
  for (int i = 0; i < 4; ++i) {
    char role[16];
    // Pads each role to nine characters, the length of "interface", so the strings line up: "1
    // name      " comes before the module's name. The buffer holds these nine and the closing
    // zero.
    std::snprintf(role, sizeof role, "%-9s", kRoles[i]);
    text += std::to_string(i) + " " + role + " " + plugin.Info(i) + "\n";
  }
  const Problem failed = WriteStandardOutput(text);
  if (failed.Failed()) {
    std::fprintf(stderr, "spihost: %s\n", failed.Text().c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace spihost
