// spihost convert: every input read, checked against the memory budget,
// decoded through the module and written as PNG or BMP, on a pool of
// workers.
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

struct Job {
  Input input;
  std::string output;  // "-" for standard output
  Problem early;       // a problem found before any work: a clash of names, a folder not made
};

std::string WithExtension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Problem ConvertOne(Plugin& plugin, const ConvertOptions& options, MemoryBudget& budget, const Job& job) {
  if (job.early.Failed()) {
    return job.early;
  }
  InputData input;
  Problem problem = ReadInput(job.input.path, &input);
  if (problem.Failed()) {
    return problem;
  }
  const std::vector<std::uint8_t>& data = input.bytes;
  // The memory this conversion will take, reserved before the module is
  // called, from the size the emblem's header declares.
  const EmblemSize size = PeekEmblemSize(data);
  const bool alpha = options.transparency.kind != Transparency::Kind::kNone;
  const std::uint64_t needed = ConversionBytes(size, options.scale, options.bmp, alpha);
  if (!budget.Acquire(needed)) {
    std::string what = std::to_string(size.width) + " x " + std::to_string(size.rows);
    if (options.scale > 1) what += ", at scale " + std::to_string(options.scale);
    return {"too large for the memory budget", "it needs about " + SizeText(needed) + " to convert (" + what +
                                                   "), more than the whole budget of " + SizeText(budget.limit()) +
                                                   " (see --memory)"};
  }
  const Reservation reserved(&budget, needed);
  Blocks blocks;
  const int result = plugin.GetPictureFromMemory(data.data(), data.size(), &blocks);
  problem = FromResult(result, data);
  if (problem.Failed()) {
    return problem;
  }
  PictureView view;
  const std::string unusable = ViewBlocks(blocks, &view);
  if (!unusable.empty()) {
    return {"unusable picture", unusable};
  }
  std::vector<std::uint8_t> encoded;
  try {
    encoded = options.bmp ? EncodeBmp(view, options.scale)
                          : EncodePng(view, options.scale, options.transparency);
  } catch (const std::exception& e) {
    return {"cannot encode the picture", e.what()};
  }
  blocks = Blocks{};
  return job.output == "-" ? WriteStandardOutput(encoded) : WriteOutput(job.output, encoded);
}

// The file an existing path names, to tell when an output would replace an input.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const Identity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};
bool IdentityOf(const std::string& path, Identity* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

int RunConvert(Plugin& plugin, const ConvertOptions& options) {
  const auto stdinCount = std::count(options.inputs.begin(), options.inputs.end(), "-");
  if (stdinCount > 1) {
    throw UsageError("standard input (-) can be given only once");
  }
  const bool anyFolder = std::any_of(options.inputs.begin(), options.inputs.end(), IsDirectory);
  if (options.output == "-" && (options.inputs.size() != 1 || anyFolder)) {
    throw UsageError("-o - writes one picture to standard output: give exactly one input file, or -");
  }
  if (stdinCount == 1 && options.output.empty()) {
    throw UsageError("standard input (-) needs -o FILE, -o FOLDER/ or -o -");
  }
  const bool outputIsFolder = !options.output.empty() && options.output != "-" &&
                              (IsDirectory(options.output) || options.output.back() == '/');
  const bool toFolder = outputIsFolder || (!options.output.empty() && options.output != "-" &&
                                           (options.inputs.size() > 1 || anyFolder));
  if (toFolder && !outputIsFolder) {
    // Several inputs need a folder; a name like a picture's is never made one.
    const std::string extension = Lower(fs::path(options.output).extension().string());
    if (extension == ".png" || extension == ".bmp") {
      throw UsageError("-o " + Shown(options.output) + " names a file, but " +
                       (anyFolder ? std::string("a folder input needs") : std::string("several inputs need")) +
                       " an output folder: give a folder, or write " + Shown(options.output + "/") +
                       " to make a folder of that name");
    }
  }

  std::vector<FolderProblem> folderProblems;
  const std::vector<Input> inputs = ExpandInputs(options.inputs, options.recursive, plugin.Patterns(), &folderProblems);
  PrintFolderProblems(folderProblems);
  const char* extension = options.bmp ? ".bmp" : ".png";

  if (toFolder && !inputs.empty()) {
    std::error_code error;
    fs::create_directories(options.output, error);
    if (error) {
      std::fprintf(stderr, "spihost: cannot create the folder %s: %s\n", Shown(options.output).c_str(),
                   error.message().c_str());
      return kExitFailed;
    }
  }

  // Every input, by the file it is, so that no output replaces one.
  std::map<Identity, std::string> inputFiles;
  for (const auto& input : inputs) {
    Identity id;
    if (input.path != "-" && IdentityOf(input.path, &id)) inputFiles.emplace(id, input.display);
  }

  std::vector<Job> jobs;
  jobs.reserve(inputs.size());
  std::unordered_map<std::string, std::size_t> owners;
  std::map<std::string, std::string> folders;  // each output subfolder, and why it could not be made
  for (const auto& input : inputs) {
    Job job{input, {}, {}};
    if (toFolder) {
      job.output = WithExtension((fs::path(options.output) / input.relative).string(), extension);
      // Subfolders of a recursive input, made before the workers start.
      const std::string parent = fs::path(job.output).parent_path().string();
      auto [at, fresh] = folders.emplace(parent, std::string());
      if (fresh) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) at->second = error.message();
      }
      if (!at->second.empty()) {
        job.early = {"cannot write the output", "cannot create the folder " + Shown(parent) + ": " + at->second};
      }
    } else if (options.output.empty()) {
      job.output = WithExtension(input.path, extension);
    } else {
      job.output = options.output;
    }
    if (job.output != "-" && !job.early.Failed()) {
      const std::string key = fs::path(job.output).lexically_normal().string();
      const auto [at, fresh] = owners.emplace(key, jobs.size());
      Identity id;
      if (!fresh) {
        job.early = {"clashing output names",
                     Shown(job.output) + " is already the output of " + Shown(jobs[at->second].input.display)};
      } else if (IdentityOf(job.output, &id) && inputFiles.count(id) != 0) {
        job.early = {"clashing output names",
                     "the output " + Shown(job.output) + " would replace the input " + Shown(inputFiles[id])};
      }
    }
    jobs.push_back(std::move(job));
  }

  MemoryBudget budget(options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget());
  Reporter reporter(jobs.size(), options.quiet, folderProblems);
  OnInterrupt([&reporter](int exitCode) { reporter.Summary(exitCode); });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      if (Interrupted()) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const Problem problem = ConvertOne(plugin, options, budget, jobs[index]);
      if (problem.Failed()) {
        reporter.Failed(jobs[index].input.display, problem);
      } else {
        reporter.Converted();
      }
    }
  };
  const unsigned threads =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, jobs.size())));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) {
    pool.emplace_back(work);
  }
  work();
  for (auto& t : pool) {
    t.join();
  }
  ClearOnInterrupt();  // after an interrupt, this waits for the end
  reporter.Stop();
  reporter.Summary();
  return reporter.failed() > 0 ? kExitFailed : kExitOk;
}

}  // namespace spihost
