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
#include <functional>
#include <map>
#include <unordered_map>

#include "host/src/inputs.h"
#include "host/src/interrupt.h"
#include "host/src/io.h"
#include "host/src/memory.h"
#include "host/src/progress.h"
#include "host/src/results.h"
#include "host/src/text.h"
#include "host/src/workers.h"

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

Problem ConvertOne(Plugin& plugin, const ConvertOptions& options, MemoryBudget& budget, const InputFiles& inputFiles,
                   const Job& job, Worker& worker) {
  if (job.early.Failed()) {
    return job.early;
  }
  InputData input;
  Problem problem = ReadInput(job.input, &input);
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
    if (Problem refused = file.Open(job.target, &inputFiles); refused.Failed()) return refused;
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

  // Every folder an output goes to is opened once, and every output is
  // looked at, made and named through it. The folders this run makes hold
  // nothing but its own outputs, which are then made under their names at
  // once.
  OutputFolders folders;
  Folder root;
  bool rootMade = false;
  if (toFolder && !inputs.empty()) {
    FolderFailure failure;
    // Kept open for the whole run: every output goes below this folder.
    root = OpenFolderPath(options.output, true, &rootMade, &failure, true);
    if (!root) {
      std::fprintf(stderr, "spihost: cannot create the folder %s: %s\n", Shown(options.output).c_str(),
                   failure.Text().c_str());
      return kExitFailed;
    }
  }
  // Subfolders of a recursive input below the output folder, made before
  // the workers start, each from its parent and never through a link: the
  // output folder of each input folder, found without recursion (up to the
  // nearest folder already made, then down).
  struct Made {
    const FolderNode* folder = nullptr;
    bool made = false;
    std::shared_ptr<const std::string> problem;
  };
  const Made top{root ? root->node : nullptr, rootMade, nullptr};
  std::unordered_map<const FolderNode*, Made> outputOf;  // by the input's folder
  auto outputFolderOf = [&](const FolderNode* input) -> Made {
    if (input == nullptr) return top;
    std::vector<const FolderNode*> below;
    const FolderNode* at = input;
    for (; outputOf.find(at) == outputOf.end(); at = ParentOf(at)) {
      if (ParentOf(at) == nullptr) {
        outputOf.emplace(at, top);  // a folder input: its files go into the output folder itself
        break;
      }
      below.push_back(at);
    }
    Made current = outputOf.at(at);
    for (auto step = below.rbegin(); step != below.rend(); ++step) {
      Made here;
      if (current.problem) {
        here.problem = current.problem;
      } else {
        FolderFailure failure;
        Folder child;
        if (const Folder parent = OpenAgain(current.folder, &failure)) {
          child = OpenSubfolder(parent, NameOf(*step), true, &here.made, &failure);
        }
        if (child) {
          here.folder = child->node;
        } else {
          here.problem = std::make_shared<const std::string>(
              "cannot create the folder " + Shown(PathOf(current.folder) + NameOf(*step)) + ": " + failure.Text());
        }
      }
      outputOf.emplace(*step, here);
      current = here;
    }
    return current;
  };

  std::vector<Job> jobs;
  jobs.reserve(inputs.size());
  for (const auto& input : inputs) {
    Job job{input, {}, {}, {}};
    std::shared_ptr<const OutputFolder> folder;
    std::string name;
    if (toFolder) {
      job.output = WithExtension((fs::path(options.output) / input.relative).string(), extension);
      const Made made = outputFolderOf(input.folder);
      if (made.problem) {
        job.early = {"cannot write the output", *made.problem};
      } else {
        folder = folders.Adopt(made.folder, made.made);
        name = NameOf(WithExtension(input.relative, extension));
      }
    } else if (options.output.empty()) {
      job.output = WithExtension(input.path, extension);
      if (input.folder) {
        folder = folders.Adopt(input.folder, false);
        name = WithExtension(input.name, extension);
      }
    } else {
      job.output = options.output;
    }
    if (job.output != "-" && !job.early.Failed()) {
      if (!folder) {
        folder = folders.Look(FolderOf(job.output));
        name = NameOf(job.output);
      }
      if (folder->madeHere) {
        job.target = NewOutput(folder, name, job.output);
      } else {
        job.early = CheckOutput(folder, name, job.output, &job.target);
      }
    }
    jobs.push_back(std::move(job));
  }

  // Before anything is written, every output is compared with every input
  // and with every other output by the file it is, whatever the spelling
  // that reaches it; and as each output is named, what it replaces is
  // compared with the inputs again. Only an output that exists can be an
  // input, so the inputs are looked at only when one is.
  const InputFiles inputFiles = FilesOf(inputs);
  std::map<OutputKey, std::size_t> owners;
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    Job& job = jobs[index];
    if (job.output == "-" || job.early.Failed()) continue;
    const OutputTarget& target = job.target;
    const std::string* input = target.exists ? inputFiles.Find(target.file) : nullptr;
    const auto [owner, fresh] = owners.emplace(KeyOf(target), index);
    if (input != nullptr) {
      job.early = {"clashing output names",
                   "the output " + Shown(job.output) + " would replace the input " + Shown(*input)};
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
      const Problem problem = ConvertOne(plugin, options, budget, inputFiles, jobs[index], worker);
      if (problem.Failed()) {
        reporter.Failed(jobs[index].input.display, problem);
      } else {
        reporter.Converted();
      }
    }
  };
  const unsigned threads =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, jobs.size())));
  RunOnThreads(threads, work);
  ClearOnInterrupt();  // after an interrupt, this waits for the end
  reporter.Stop();
  reporter.Summary();
  return reporter.failed() > 0 ? kExitFailed : kExitOk;
}

}  // namespace spihost
