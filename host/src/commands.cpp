/*
 * Carries out the host's commands: converting emblems to PNG or BMP, reporting what the plug-in
 * answers for each input, and printing the plug-in's own strings. The first two expand their
 * arguments into one flat list of files and report troubled folders before any file is read.
 * Converting then settles every output name and clash on the calling thread, and workers draw jobs
 * from that fixed list through an atomic index, sharing a memory budget and a reporter. Inspecting
 * goes through its list one input at a time and prints each record under a lock. Both register an
 * interrupt callback that refers to their own locals, so it has to be cleared before those locals
 * go.
 */
#include "host/src/commands.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "host/src/interrupt.h"
#include "host/src/io.h"
#include "host/src/memory.h"
#include "host/src/reading.h"
#include "host/src/source_header.h"
#include "host/src/text.h"

namespace fs = std::filesystem;

namespace spihost {

namespace {

// ---------------------------------------------------------------- inputs

struct Input {
  std::string path;     // "-" for standard input
  std::string display;  // how messages name it
  std::string relative; // its name below an output folder, extension not yet replaced
};

// A link to a folder counts as a folder here, since stat follows it; Walk does not follow such
// links further down. A path that cannot be looked at gives false, so it goes on as a file and
// reading it reports the cause.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Case is ignored, so *.ebm also takes X.EBM. One matching pattern is enough, and an empty list
// matches nothing.
bool MatchesPatterns(const std::string& name, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
      return true;
    }
  }
  return false;
}

// A folder that cannot be read, or holds no emblems: a failure of its own.
struct FolderProblem {
  std::string display;
  Problem problem;
};

std::string PatternList(const std::vector<std::string>& patterns) {
  std::string list;
  for (const auto& p : patterns) list += (list.empty() ? "" : ";") + p;
  return list;
}

// The matching files of one folder, and with -r of its subfolders (not
// following links to folders). A folder that cannot be read, or an entry
// that cannot be looked at, is a problem with its cause.
void Walk(const fs::path& folder, const fs::path& top, bool recursive, const std::vector<std::string>& patterns,
          std::vector<Input>* found, std::vector<FolderProblem>* problems) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  std::vector<fs::path> subfolders;
  // A failure to open the folder or to step to the next entry ends the loop through error; the
  // files found up to then stay in the list.
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code statusError;
    // The entry itself is examined, not what it links to. A link to a folder is therefore no
    // folder here and is dropped by the regular-file test below, which also keeps a link back to a
    // parent from making the walk endless.
    const fs::file_status own = entry.symlink_status(statusError);
    if (!statusError && fs::is_directory(own)) {
      if (recursive) subfolders.push_back(entry.path());
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!MatchesPatterns(name, patterns)) continue;
    const fs::file_status target = entry.status(statusError);
    // A file that cannot be looked at is kept: reading it names the cause.
    if (statusError || fs::is_regular_file(target)) {
      const std::string path = entry.path().string();
      // The relative name is taken from top, not from the folder at hand, so the output keeps the
      // subfolders: in/a/x.ebm under the top folder in becomes a/x.ebm.
      found->push_back({path, path, entry.path().lexically_relative(top).string()});
    }
  }
  if (error) {
    problems->push_back({folder.string(), {"cannot read the folder", error.message()}});
  }
  // Directory order is not defined, so the subfolders are sorted to report their problems in a
  // steady order; ExpandInputs sorts the files themselves afterwards.
  std::sort(subfolders.begin(), subfolders.end());
  for (const auto& sub : subfolders) {
    Walk(sub, top, recursive, patterns, found, problems);
  }
}

// Expands folders into the files in them that match the module's patterns
// (recursively with -r), in name order.
std::vector<Input> ExpandInputs(const std::vector<std::string>& args, bool recursive,
                                const std::vector<std::string>& patterns, std::vector<FolderProblem>* problems) {
  std::vector<Input> out;
  for (const auto& arg : args) {
    if (arg == "-") {
      out.push_back({"-", "standard input", "stdin"});
      continue;
    }
    if (!IsDirectory(arg)) {
      // A file named directly is not held against the patterns. Only its last component is kept as
      // the relative name, so a/x.ebm and b/x.ebm sent to one folder meet at the same output name,
      // which RunConvert detects.
      out.push_back({arg, arg, fs::path(arg).filename().string()});
      continue;
    }
    std::vector<Input> found;
    // Remembered so that a folder which has just reported a problem is not also said to hold no
    // emblems.
    const std::size_t before = problems->size();
    Walk(arg, arg, recursive, patterns, &found, problems);
    if (found.empty() && problems->size() == before) {
      problems->push_back({arg, {"no emblems in the folder",
                                 "no files matching " + PatternList(patterns) +
                                     (recursive ? "" : " (use -r to look in its subfolders too)")}});
    }
    // Sorting covers one argument at a time, so the arguments keep their order on the command
    // line.
    std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// ---------------------------------------------------------------- results

bool HasSignature(const std::vector<std::uint8_t>& data) {
  return data.size() >= 2 && data[0] == 0x78 && data[1] == 0x9C;
}

// What a result code of GetPicture means for this input, in plain words.
Problem FromResult(int result, const std::vector<std::uint8_t>& data, const EmblemReading& reading) {
  // Under code 2 the tests go from the most basic cause on. The length test comes after the
  // signature test, so it is reached with exactly two bytes, 78 9C. The reading is used for code 3
  // alone, which lets Inspect pass an empty one for the other codes.
  switch (result) {
    case 0:
      return {};
    case 2:
      if (data.empty()) return {"not an emblem", "it is empty"};
      if (!HasSignature(data)) return {"not an emblem", "it does not start with the bytes 78 9C"};
      if (data.size() < 3) return {"not an emblem", "it is only " + std::to_string(data.size()) + " bytes long"};
      return {"not an emblem", "the plug-in does not recognise it"};
    case 3:
      return {"damaged emblem", ExplainBrokenData(reading)};
    case 4:
      return {"out of memory", "the plug-in could not obtain memory for the picture"};
    case 6:
      return {"cannot open the file", "the plug-in could not open it"};
    case -1:
      return {"not supported", "the plug-in does not take this kind of source"};
    default:
      return {"unexpected result", "the plug-in returned the unknown result code " + std::to_string(result)};
  }
}

// ---------------------------------------------------------------- progress

const char* SignalName(int exitCode) { return exitCode == 143 ? "SIGTERM" : "SIGINT"; }

// One mutex guards both the counters and the bar's line on standard error, so a message can clear
// the bar, print itself and leave the redraw to the next tick. Workers call Failed and Converted,
// the ticker thread draws, and Summary may come from the interrupt callback while both are still
// running.
class Reporter {
 public:
  Reporter(std::size_t total, bool quiet, const std::vector<FolderProblem>& folderProblems)
      : total_(total), quiet_(quiet), bar_(!quiet && ::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
    // Folder problems count as failures but not in total_, which holds inputs only: three good
    // files and one unreadable folder give "converted 3 of 3; failed 1".
    for (const auto& f : folderProblems) {
      ++byReason_[f.problem.reason];
      ++folderFailures_;
    }
    if (bar_) {
      // Started in the constructor's body and not in its initialiser list, because Tick uses
      // members declared after ticker_ that would not exist yet.
      ticker_ = std::thread([this] { Tick(); });
    }
  }
  // Destroying a std::thread that is still joinable ends the program, so leaving by an exception
  // has to go through Stop as well. After an earlier Stop there is nothing left to join.
  ~Reporter() { Stop(); }

  void Failed(const std::string& input, const Problem& problem) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return;  // after an interrupt's summary, nothing more is said
    ++byReason_[problem.reason];
    ++failed_;
    // A failed input is also a finished one; Summary gets the converted count as done_ less
    // failed_.
    ++done_;
    ClearBar();
    std::fprintf(stderr, "spihost: %s: %s\n", Shown(input).c_str(), problem.Text().c_str());
  }
  void Converted() {
    std::lock_guard<std::mutex> hold(lock_);
    ++done_;
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) {
      // The lock must be free here: the ticker has to take it again to come out of its wait, and
      // holding it across the join would block both threads for good.
      ticker_.join();
      std::lock_guard<std::mutex> hold(lock_);
      ClearBar();
    }
  }
  // The last line: what was converted, what failed and why, and after an
  // interrupt (exitCode 130 or 143) how many inputs were not done.
  void Summary(int exitCode = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    ClearBar();
    // A ticker that is waiting sees this at its next wake and ends without drawing over the
    // summary. Both flags are set before the quiet test, so late failures are held back in quiet
    // mode too.
    stopping_ = true;
    closed_ = true;
    if (quiet_) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::size_t converted = done_ - failed_;
    std::string text = "spihost: converted " + std::to_string(converted) + " of " + std::to_string(total_);
    // A rate is given from two converted inputs on: 200 in four seconds read " in 4.00 s (50 a
    // second)".
    if (seconds > 0 && converted > 1) {
      char rate[64];
      std::snprintf(rate, sizeof rate, " in %.2f s (%.0f a second)", seconds,
                    static_cast<double>(converted) / seconds);
      text += rate;
    }
    if (failed_ + folderFailures_ > 0) {
      text += "; failed " + std::to_string(failed_ + folderFailures_);
      std::string reasons;
      // The map keeps the reasons in alphabetical order, for example "failed 3 (damaged emblem 1,
      // not an emblem 2)".
      for (const auto& [reason, count] : byReason_) {
        reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string(count);
      }
      text += " (" + reasons + ")";
    }
    if (exitCode != 0) {
      // Inputs still being converted when the interrupt came count as not done, along with those
      // never begun.
      text += std::string("; interrupted by ") + SignalName(exitCode) + ", " + std::to_string(total_ - done_) +
              " not done";
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
  // Read without the lock, so it is meant for the time after the workers have been joined.
  std::size_t failed() const { return failed_ + folderFailures_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Tick() {
    // Drawn at least once, however quick the batch.
    std::unique_lock<std::mutex> hold(lock_);
    do {
      DrawBar();
      // The wait gives up the lock while it sleeps, which is when workers can report. It ends
      // after a tenth of a second or at Stop's notice; waking early for no reason merely draws the
      // bar sooner.
      wake_.wait_for(hold, std::chrono::milliseconds(100));
    } while (!stopping_);
  }
  void DrawBar() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    constexpr int kWidth = 30;
    // Whole-number division rounds down: 45 of 60 fill 30 * 45 / 60 = 22 places. An empty batch
    // shows a full bar and avoids dividing by zero.
    const int filled = total_ == 0 ? kWidth : static_cast<int>(kWidth * done_ / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    char eta[32] = "--:--";
    if (rate > 0) {
      // The time left is rounded to the nearest second: 1000 inputs left at 15 a second give 66.7,
      // so 67, shown as 1:07. Until something is done there is no rate and the dashes stay.
      const auto left = static_cast<long>(static_cast<double>(total_ - done_) / rate + 0.5);
      std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
    }
    // The carriage return goes back over the old bar, and the closing escape erases what a longer
    // old line would leave behind it.
    std::fprintf(stderr, "\r[%s] %zu/%zu  %.0f/s  %s left  \033[K", bar.c_str(), done_, total_, rate, eta);
    std::fflush(stderr);
    drawn_ = true;
  }
  void ClearBar() {
    if (drawn_) {
      std::fprintf(stderr, "\r\033[K");
      drawn_ = false;
    }
  }

  const std::size_t total_;
  const bool quiet_;
  const bool bar_;
  const Clock::time_point start_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool stopping_ = false;
  // True while a bar stands on the line. Without a terminal it stays false, so no escape codes get
  // into a redirected log.
  bool drawn_ = false;
  bool closed_ = false;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::size_t folderFailures_ = 0;
  std::map<std::string, std::size_t> byReason_;
};

void PrintFolderProblems(const std::vector<FolderProblem>& problems) {
  for (const auto& f : problems) {
    std::fprintf(stderr, "spihost: %s: %s\n", Shown(f.display).c_str(), f.problem.Text().c_str());
  }
}

// ---------------------------------------------------------------- convert

struct Job {
  Input input;
  std::string output;  // "-" for standard output
  Problem early;       // a problem found before any work: a clash of names, a folder not made
};

// Only the last extension is replaced: a.b.ebm becomes a.b.png. A name without one gains it, so
// stdin becomes stdin.png.
std::string WithExtension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of non-ASCII names have where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Takes one job from reading to writing and stops at the first problem, which it returns for the
// reporter instead of printing. Several workers run it at once with the same plug-in and budget,
// so all else it changes is local.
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
  // called, from the host's own reading of the emblem.
  const EmblemReading reading = ReadEmblem(data);
  const bool alpha = options.transparency.kind != Transparency::Kind::kNone;
  const std::uint64_t needed = ConversionBytes(reading, options.scale, options.bmp, alpha);
  if (!budget.Acquire(needed)) {
    std::string what = std::to_string(reading.width) + " x " + std::to_string(reading.rows);
    if (options.scale > 1) what += ", at scale " + std::to_string(options.scale);
    return {"too large for the memory budget", "it needs about " + SizeText(needed) + " to convert (" + what +
                                                   "), more than the whole budget of " + SizeText(budget.limit()) +
                                                   " (see --memory)"};
  }
  // Made only once Acquire has agreed, and in scope until the function returns, so that it spans
  // decoding, encoding and writing on every path out.
  const Reservation reserved(&budget, needed);
  Blocks blocks;
  const int result = plugin.GetPictureFromMemory(data.data(), data.size(), &blocks);
  problem = FromResult(result, data, reading);
  if (problem.Failed()) {
    return problem;
  }
  PictureView view;
  const std::string unusable = ViewBlocks(blocks, &view);
  if (!unusable.empty()) {
    return {"unusable picture", unusable};
  }
  std::vector<std::uint8_t> encoded;
  // This runs on worker threads, where an exception leaving the thread's function would end the
  // whole program; an encoder's failure, running out of memory included, becomes a problem of this
  // one input.
  try {
    encoded = options.bmp ? EncodeBmp(view, options.scale)
                          : EncodePng(view, options.scale, options.transparency);
  } catch (const std::exception& e) {
    return {"cannot encode the picture", e.what()};
  }
  // The write needs only the encoded bytes, so the plug-in's blocks are let go first. The view was
  // made from them and must not be used after this.
  blocks = Blocks{};
  return job.output == "-" ? WriteStandardOutput(encoded) : WriteOutput(job.output, encoded);
}

// The file an existing path names, to tell when an output would replace an input.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  // Inode numbers are unique only within one device, so both take part in the order that the map
  // of inputs relies on.
  bool operator<(const Identity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};
bool IdentityOf(const std::string& path, Identity* id) {
  struct stat st {};
  // Since stat follows links, a symbolic link and its target, or two hard links, give the same
  // identity under different names. An output that does not exist yet has none and can replace
  // nothing.
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

// Misuse is thrown as UsageError before any folder is listed or made. After that, all names are
// settled before the first worker starts, so the workers only read the job list and need no lock
// for it.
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
  // Several inputs or a folder input turn -o into a folder even if it does not exist yet. With one
  // file and no folder of that name, -o out writes a file called out; with two files it makes the
  // folder out.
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
    // An input that cannot be looked at is left out here; its own read reports it later. If one
    // file is given twice, the first name is kept.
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
      // The first job in a subfolder makes it; later ones find the stored outcome, so a folder
      // that failed is tried once and each of its jobs fails with the same cause.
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
      // Normalising makes out/./x.png and out/x.png the same key. The comparison is of text alone,
      // since the outputs may not exist yet.
      const std::string key = fs::path(job.output).lexically_normal().string();
      // The present size of jobs is the index this job gets when it is pushed below. Every job is
      // pushed, failed ones too, so the stored indexes stay true.
      const auto [at, fresh] = owners.emplace(key, jobs.size());
      Identity id;
      if (!fresh) {
        // The first job to claim a name keeps it and is converted; only the later ones fail.
        job.early = {"clashing output names",
                     Shown(job.output) + " is already the output of " + Shown(jobs[at->second].input.display)};
      } else if (IdentityOf(job.output, &id) && inputFiles.count(id) != 0) {
        // A single input can get here too: x.png converted to PNG without -o would be written over
        // itself.
        job.early = {"clashing output names",
                     "the output " + Shown(job.output) + " would replace the input " + Shown(inputFiles[id])};
      }
    }
    jobs.push_back(std::move(job));
  }

  MemoryBudget budget(options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget());
  Reporter reporter(jobs.size(), options.quiet, folderProblems);
  // Registered before any worker starts, so an interrupt at any point of the batch gets its
  // summary. The callback holds a reference to the reporter and must not outlive it.
  OnInterrupt([&reporter](int exitCode) { reporter.Summary(exitCode); });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // Tested between jobs only: a conversion already begun runs on to its result.
      if (Interrupted()) return;
      // Each index goes to exactly one worker. The counter runs past the end, once for each worker
      // that finds nothing left, which is why it is compared before use.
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
  // No more threads than jobs, and at least one: 8 asked for with 3 jobs give 3, and with no jobs
  // the single worker returns at once.
  const unsigned threads =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(options.jobs, jobs.size())));
  std::vector<std::thread> pool;
  // Counting starts at 1 because the calling thread works as well: three threads mean two in the
  // pool.
  for (unsigned i = 1; i < threads; ++i) {
    pool.emplace_back(work);
  }
  work();
  for (auto& t : pool) {
    t.join();
  }
  ClearOnInterrupt();  // after an interrupt, this waits for the end
  // The ticker is joined before the summary, so that no bar can be drawn after the last line.
  reporter.Stop();
  reporter.Summary();
  return reporter.failed() > 0 ? kExitFailed : kExitOk;
}

// ---------------------------------------------------------------- info

namespace {

struct InfoRecord {
  std::string display;
  Problem readProblem;
  // Negative stands for no answer: LineOf says it was not asked and JsonOf writes null.
  int isSupported = -1;
  int infoResult = 0;
  PictureInfo info{};
  int pictureResult = 0;
  // Can be set although pictureResult is 0, when the plug-in reports success but its blocks cannot
  // be used as a picture.
  Problem pictureProblem;
  int width = 0;
  int height = 0;
  SourceHeader source;
  std::uint64_t size = 0;
};

// The input is read once, whatever it is (a pipe gives its bytes only
// once), and the module is asked of those bytes in memory.
InfoRecord Inspect(Plugin& plugin, const Input& input) {
  InfoRecord r;
  r.display = input.display;
  InputData read;
  r.readProblem = ReadInput(input.path, &read);
  if (r.readProblem.Failed()) {
    return r;
  }
  const std::vector<std::uint8_t>& data = read.bytes;
  r.size = read.size;
  // The module's probe reads 2000 bytes at an address, whatever the source's length.
  std::vector<std::uint8_t> probe(data);
  // Short inputs are padded with zeros in a copy: 300 bytes gain 1700. The other calls get the
  // original bytes, so they see the true length.
  if (probe.size() < 2000) probe.resize(2000, 0);
  std::memset(&r.info, 0, sizeof r.info);
  // Standard input has no file name to offer, so the plug-in gets a null name and must judge by
  // the bytes.
  r.isSupported = plugin.IsSupported(input.path == "-" ? nullptr : input.path.c_str(),
                                     reinterpret_cast<UINT_PTR>(probe.data()));
  static const std::uint8_t kNothing = 0;
  // An empty vector may give a null address; the plug-in then gets the address of a real byte,
  // with a length of 0.
  r.infoResult = plugin.GetPictureInfo(reinterpret_cast<const char*>(data.empty() ? &kNothing : data.data()),
                                       static_cast<LONG_PTR>(data.size()), 1, &r.info);
  if (r.infoResult == 0 && r.info.hInfo != nullptr) {
    // The pointer is not reset, because JsonOf compares it with null to tell whether there was a
    // text. It must not be followed after this.
    std::free(r.info.hInfo);  // a text block; this host shows none
  }
  Blocks blocks;
  r.pictureResult = plugin.GetPictureFromMemory(data.data(), data.size(), &blocks);
  // The emblem is read a second time only for code 3, the one case whose explanation uses the
  // reading.
  r.pictureProblem = FromResult(r.pictureResult, data, r.pictureResult == 3 ? ReadEmblem(data) : EmblemReading{});
  if (!r.pictureProblem.Failed()) {
    PictureView view;
    const std::string unusable = ViewBlocks(blocks, &view);
    if (unusable.empty()) {
      r.width = view.width;
      r.height = view.height;
    } else {
      r.pictureProblem = {"unusable picture", unusable};
    }
  }
  // Done even when the picture failed, so a damaged emblem can still show what its header
  // declares.
  r.source = ReadSourceHeader(data);
  return r;
}

std::string SourceText(const SourceHeader& s) {
  if (!s.readable) return "source header unreadable";
  // The height is shown without its sign, and the row order is told in words. It is widened to
  // long before negation, because the lowest 32-bit value has no positive counterpart in 32 bits.
  return "source " + std::to_string(s.width) + " x " + std::to_string(s.height < 0 ? -static_cast<long>(s.height) : s.height) +
         ", " + std::to_string(s.bitCount) + "-bit " + s.CompressionName() + (s.TopDown() ? ", top-down" : ", bottom-up");
}

std::string LineOf(const InfoRecord& r) {
  if (r.readProblem.Failed()) {
    return Shown(r.display) + ": " + r.readProblem.Text();
  }
  std::string line = Shown(r.display) + ": ";
  line += r.isSupported < 0 ? "IsSupported not asked" : "IsSupported " + std::to_string(r.isSupported);
  line += "; GetPictureInfo " + std::to_string(r.infoResult);
  if (r.infoResult == 0) {
    line += ": " + std::to_string(r.info.width) + " x " + std::to_string(r.info.height) + ", " +
            std::to_string(r.info.colorDepth) + " bits";
  }
  line += "; GetPicture " + std::to_string(r.pictureResult) + ": ";
  line += r.pictureProblem.Failed() ? r.pictureProblem.Text()
                                    : std::to_string(r.width) + " x " + std::to_string(r.height);
  line += "; " + SourceText(r.source);
  return line;
}

// Text goes through JsonString, numbers go in as they are. An input that could not be read gives
// only its name and the error, so readers of the output cannot count on the other keys.
std::string JsonOf(const InfoRecord& r) {
  std::string j = "{\"input\": " + JsonString(r.display);
  if (r.readProblem.Failed()) {
    return j + ", \"error\": " + JsonString(r.readProblem.Text()) + "}";
  }
  j += ", \"bytes\": " + std::to_string(r.size);
  j += ", \"isSupported\": " + (r.isSupported < 0 ? std::string("null") : std::to_string(r.isSupported));
  j += ", \"getPictureInfo\": {\"result\": " + std::to_string(r.infoResult);
  // These keys are present only for result 0; otherwise the object holds the result alone.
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
  if (r.source.readable) {
    j += "{\"width\": " + std::to_string(r.source.width) +
         ", \"height\": " + std::to_string(r.source.height < 0 ? -static_cast<long>(r.source.height) : r.source.height) +
         ", \"bitCount\": " + std::to_string(r.source.bitCount) +
         ", \"compression\": " + std::to_string(r.source.compression) +
         ", \"compressionName\": " + JsonString(r.source.CompressionName()) +
         ", \"topDown\": " + (r.source.TopDown() ? "true" : "false") + "}";
  } else {
    j += "null";
  }
  return j + "}";
}

}  // namespace

int RunInfo(Plugin& plugin, const InfoOptions& options) {
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
    throw UsageError("standard input (-) can be given only once");
  }
  std::vector<FolderProblem> folderProblems;
  const std::vector<Input> inputs = ExpandInputs(options.inputs, options.recursive, plugin.Patterns(), &folderProblems);
  PrintFolderProblems(folderProblems);
  bool anyFailed = !folderProblems.empty();
  // Records are printed whole, under this lock; an interrupt closes the
  // JSON array after the last whole record, and nothing follows it.
  std::mutex printing;
  bool first = true;
  // The opening bracket is printed before the callback is registered, so an interrupt cannot close
  // an array that was never opened.
  if (options.json) std::printf("[");
  std::fflush(stdout);
  OnInterrupt([&](int) {
    std::lock_guard<std::mutex> hold(printing);
    if (options.json) std::printf("%s]\n", first ? "" : "\n");
    std::fflush(stdout);
  });
  for (const auto& input : inputs) {
    const InfoRecord record = Inspect(plugin, input);
    // A GetPictureInfo failure alone does not change the exit code; it shows only in the record.
    anyFailed = anyFailed || record.readProblem.Failed() || record.pictureProblem.Failed();
    // Taken after Inspect, so a slow plug-in call does not hold up the callback's closing output.
    std::lock_guard<std::mutex> hold(printing);
    // Tested with the lock held. Tested before it, the callback could close the array in between
    // and this record would follow the bracket.
    if (Interrupted()) break;
    if (options.json) {
      // The comma goes before a record and not after it, so the array can be closed after any
      // record and remain valid JSON.
      std::printf("%s\n%s", first ? "" : ",", JsonOf(record).c_str());
    } else {
      std::printf("%s\n", LineOf(record).c_str());
    }
    std::fflush(stdout);
    first = false;
  }
  ClearOnInterrupt();  // after an interrupt, this waits for the end
  // With no records the output is [] on one line; otherwise the bracket gets a line of its own.
  if (options.json) std::printf("%s]\n", first ? "" : "\n");
  std::fflush(stdout);
  return anyFailed ? kExitFailed : kExitOk;
}

int RunPluginInfo(const Plugin& plugin) {
  static const char* const kRoles[] = {"interface", "name", "pattern", "type"};
  std::printf("plug-in    %s\n", Shown(plugin.path()).c_str());
  // The index picks both the label and the plug-in's string, so kRoles has to keep the order of
  // those indexes and the bound has to match its length.
  for (int i = 0; i < 4; ++i) {
    std::printf("%d %-9s %s\n", i, kRoles[i], plugin.Info(i).c_str());
  }
  return kExitOk;
}

}  // namespace spihost
