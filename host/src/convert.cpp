// spihost convert: every input read, checked against the memory budget,
// decoded through the module and written as PNG or BMP, on a pool of
// workers.
#include "host/src/commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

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
  OutputTarget target;
  Problem early;       // a problem found before any work: a clash of names, a folder not made
};

// What one worker keeps from emblem to emblem.
struct Worker {
  PngWriter png;
  std::vector<std::uint8_t> buffer;
};

std::string WithExtension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder's path in one spelling, for telling the folders this run made.
std::string Normal(const fs::path& folder) {
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Problem ConvertOne(Plugin& plugin, const ConvertOptions& options, MemoryBudget& budget, const Job& job,
                   Worker& worker) {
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
  if (const std::string why = ScaleProblem(view, options.scale, options.bmp); !why.empty()) {
    return {"cannot encode the picture", why};
  }

  // The picture goes out as it is encoded, from the module's block.
  OutputFile file;
  int fd = STDOUT_FILENO;
  if (job.output == "-") {
    if (StandardOutputClosed()) return WriteStandardOutput(nullptr, 1);
  } else {
    if (Problem refused = file.Open(job.target); refused.Failed()) return refused;
    fd = file.fd();
  }
  Sink sink(fd, &worker.buffer);
  const bool encoded = options.bmp ? WriteBmp(view, options.scale, sink)
                                   : worker.png.Write(view, options.scale, options.transparency, sink);
  if (!encoded) {
    return {"cannot encode the picture", std::string("deflate failed: ") + std::strerror(errno)};
  }
  if (!sink.Finish()) {
    return job.output == "-" ? Problem{"cannot write the output", "standard output: " + std::string(std::strerror(errno))}
                             : file.WriteFailure();
  }
  return job.output == "-" ? Problem{} : file.Commit();
}

}  // namespace

int RunConvert(Plugin& plugin, const ConvertOptions& options) {
  const std::vector<Argument> arguments = ClassifyArguments(options.inputs);
  const auto stdinCount = std::count(options.inputs.begin(), options.inputs.end(), "-");
  if (stdinCount > 1) {
    throw UsageError("standard input (-) can be given only once");
  }
  const bool anyFolder = std::any_of(arguments.begin(), arguments.end(),
                                     [](const Argument& a) { return a.kind == Argument::Kind::kFolder; });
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

  // A signal while a large folder is still being listed gets its summary too.
  std::atomic<std::size_t> found{0};
  OnInterrupt([&found, quiet = options.quiet](int exitCode) {
    Reporter::SummaryWhileListing(exitCode, quiet, found.load());
  });
  const std::vector<std::string> patterns = plugin.Patterns();
  std::vector<FolderProblem> folderProblems;
  const std::vector<Input> inputs = ExpandInputs(arguments, options.recursive, patterns, &folderProblems, &found);
  PrintFolderProblems(folderProblems);
  const char* extension = options.bmp ? ".bmp" : ".png";

  // The folders this run makes hold nothing but its own outputs, which are
  // then made under their names at once.
  OutputFolders folders;
  std::set<std::string> made;
  if (toFolder && !inputs.empty()) {
    std::error_code error;
    const bool fresh = fs::create_directories(options.output, error);
    if (error) {
      std::fprintf(stderr, "spihost: cannot create the folder %s: %s\n", Shown(options.output).c_str(),
                   error.message().c_str());
      return kExitFailed;
    }
    if (fresh) made.insert(Normal(options.output));
  }

  std::vector<Job> jobs;
  jobs.reserve(inputs.size());
  std::map<std::string, std::string> subfolders;  // each output subfolder, and why it could not be made
  bool anyExisting = false;
  for (const auto& input : inputs) {
    Job job{input, {}, {}, {}};
    if (toFolder) {
      job.output = WithExtension((fs::path(options.output) / input.relative).string(), extension);
      // Subfolders of a recursive input, made before the workers start.
      const fs::path parent = fs::path(job.output).parent_path();
      auto [at, fresh] = subfolders.emplace(parent.string(), std::string());
      if (fresh) {
        std::error_code error;
        if (fs::create_directories(parent, error)) made.insert(Normal(parent));
        if (error) at->second = error.message();
        if (made.count(Normal(parent)) != 0) folders.MadeHere(FolderOf(job.output));
      }
      if (!at->second.empty()) {
        job.early = {"cannot write the output", "cannot create the folder " + Shown(parent.string()) + ": " + at->second};
      }
    } else if (options.output.empty()) {
      job.output = WithExtension(input.path, extension);
    } else {
      job.output = options.output;
    }
    if (job.output != "-" && !job.early.Failed()) {
      const auto folder = folders.Look(FolderOf(job.output));
      if (folder->madeHere) {
        job.target = NewOutput(job.output, &folders);
      } else {
        job.early = CheckOutput(job.output, &folders, &job.target);
        anyExisting = anyExisting || job.target.exists;
      }
    }
    jobs.push_back(std::move(job));
  }

  // Before anything is written, every output is compared with every input
  // and with every other output by the file it is, whatever the spelling
  // that reaches it. Only an output that exists can be an input.
  std::map<Identity, std::string> inputFiles;
  if (anyExisting) {
    for (const auto& input : inputs) {
      Identity id;
      if (input.path != "-" && IdentityOf(input.path, &id)) inputFiles.emplace(id, input.display);
    }
  }
  std::map<OutputKey, std::size_t> owners;
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    Job& job = jobs[index];
    if (job.output == "-" || job.early.Failed()) continue;
    const OutputTarget& target = job.target;
    const auto input = target.exists ? inputFiles.find(target.file) : inputFiles.end();
    const auto [owner, fresh] = owners.emplace(KeyOf(target), index);
    if (input != inputFiles.end()) {
      job.early = {"clashing output names",
                   "the output " + Shown(job.output) + " would replace the input " + Shown(input->second)};
    } else if (!fresh) {
      job.early = {"clashing output names",
                   Shown(job.output) + " is already the output of " + Shown(jobs[owner->second].input.display)};
    } else if (MatchesPatterns(NameOf(job.output), patterns) || MatchesPatterns(target.name, patterns)) {
      // Not even a name that "spihost convert *" took for an output, as a
      // file named "-o" among the emblems would make it.
      job.early = {"cannot write the output",
                   Shown(job.output) + " has an emblem's name; no picture is written under it"};
    } else if (ReplacesAnEmblem(target)) {
      job.early = {"cannot write the output",
                   Shown(job.output) + " is an emblem (it starts with the bytes 78 9C); it was left alone"};
    }
  }

  MemoryBudget budget(options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget());
  Reporter reporter(jobs.size(), options.quiet, folderProblems);
  OnInterrupt([&reporter](int exitCode) { reporter.Summary(exitCode); });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Worker worker;
    for (;;) {
      if (Interrupted()) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const Problem problem = ConvertOne(plugin, options, budget, jobs[index], worker);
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
