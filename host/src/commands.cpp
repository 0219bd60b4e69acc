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

#include "host/src/io.h"
#include "host/src/source_header.h"

namespace fs = std::filesystem;

namespace spihost {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// ---------------------------------------------------------------- inputs

struct Input {
  std::string path;     // "-" for standard input
  std::string display;  // how messages name it
  std::string relative; // its name below an output folder, extension not yet replaced
};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MatchesPatterns(const std::string& name, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
      return true;
    }
  }
  return false;
}

// Expands folders into the files in them that match the module's patterns
// (recursively with -r), in name order. Problems with a folder itself are
// printed and counted in *folderFailures.
std::vector<Input> ExpandInputs(const std::vector<std::string>& args, bool recursive,
                                const std::vector<std::string>& patterns, int* folderFailures) {
  std::vector<Input> out;
  for (const auto& arg : args) {
    if (arg == "-") {
      out.push_back({"-", "standard input", "stdin"});
      continue;
    }
    if (!IsDirectory(arg)) {
      out.push_back({arg, arg, fs::path(arg).filename().string()});
      continue;
    }
    std::vector<Input> found;
    std::error_code error;
    const auto options = fs::directory_options::skip_permission_denied;
    auto consider = [&](const fs::directory_entry& entry) {
      std::error_code ignored;
      if (!entry.is_regular_file(ignored)) return;
      const std::string name = entry.path().filename().string();
      if (!MatchesPatterns(name, patterns)) return;
      const std::string path = entry.path().string();
      found.push_back({path, path, entry.path().lexically_relative(arg).string()});
    };
    if (recursive) {
      for (fs::recursive_directory_iterator it(arg, options, error), end; !error && it != end;
           it.increment(error)) {
        consider(*it);
      }
    } else {
      for (fs::directory_iterator it(arg, options, error), end; !error && it != end; it.increment(error)) {
        consider(*it);
      }
    }
    if (error) {
      std::fprintf(stderr, "spihost: %s: cannot read the folder: %s\n", arg.c_str(),
                   error.message().c_str());
      ++*folderFailures;
    }
    if (found.empty() && !error) {
      std::string list;
      for (const auto& p : patterns) list += (list.empty() ? "" : ";") + p;
      std::fprintf(stderr, "spihost: %s: no files matching %s%s\n", arg.c_str(), list.c_str(),
                   recursive ? "" : " (use -r to look in its subfolders)");
    }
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
Problem FromResult(int result, const std::vector<std::uint8_t>& data) {
  switch (result) {
    case 0:
      return {};
    case 2:
      if (data.empty()) return {"not an emblem", "it is empty"};
      if (!HasSignature(data)) return {"not an emblem", "it does not start with the bytes 78 9C"};
      if (data.size() < 3) return {"not an emblem", "it is only " + std::to_string(data.size()) + " bytes long"};
      return {"not an emblem", "the plug-in does not recognise it"};
    case 3:
      return {"damaged emblem",
              "the data do not inflate, or the picture inside is not a BMP this plug-in reads"};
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

class Reporter {
 public:
  Reporter(std::size_t total, bool quiet)
      : total_(total), bar_(!quiet && ::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
    if (bar_) {
      ticker_ = std::thread([this] { Tick(); });
    }
  }
  ~Reporter() { Stop(); }

  void Failed(const std::string& input, const Problem& problem) {
    std::lock_guard<std::mutex> hold(lock_);
    ++byReason_[problem.reason];
    ++failed_;
    ++done_;
    ClearBar();
    std::fprintf(stderr, "spihost: %s: %s\n", input.c_str(), problem.Text().c_str());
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
      ticker_.join();
      std::lock_guard<std::mutex> hold(lock_);
      ClearBar();
    }
  }
  void Summary(bool quiet, int extraFailures) {
    std::lock_guard<std::mutex> hold(lock_);
    if (quiet) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::size_t converted = done_ - failed_;
    std::string text = "spihost: converted " + std::to_string(converted) + " of " + std::to_string(total_);
    if (seconds > 0 && converted > 1) {
      char rate[64];
      std::snprintf(rate, sizeof rate, " in %.2f s (%.0f a second)", seconds,
                    static_cast<double>(converted) / seconds);
      text += rate;
    }
    if (failed_ > 0 || extraFailures > 0) {
      text += "; failed " + std::to_string(failed_);
      std::string reasons;
      for (const auto& [reason, count] : byReason_) {
        reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string(count);
      }
      if (extraFailures > 0) {
        reasons += (reasons.empty() ? "" : ", ") + std::string("folders that cannot be read ") +
                   std::to_string(extraFailures);
      }
      if (!reasons.empty()) text += " (" + reasons + ")";
    }
    if (done_ < total_) {
      text += "; interrupted, " + std::to_string(total_ - done_) + " not done";
    }
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  std::size_t failed() const { return failed_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Tick() {
    // Drawn at least once, however quick the batch.
    std::unique_lock<std::mutex> hold(lock_);
    do {
      DrawBar();
      wake_.wait_for(hold, std::chrono::milliseconds(100));
    } while (!stopping_);
  }
  void DrawBar() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    constexpr int kWidth = 30;
    const int filled = total_ == 0 ? kWidth : static_cast<int>(kWidth * done_ / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    char eta[32] = "--:--";
    if (rate > 0) {
      const auto left = static_cast<long>(static_cast<double>(total_ - done_) / rate + 0.5);
      std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
    }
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
  const bool bar_;
  const Clock::time_point start_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::map<std::string, std::size_t> byReason_;
};

// ---------------------------------------------------------------- convert

struct Job {
  Input input;
  std::string output;  // "-" for standard output
  Problem early;       // a problem found before any work: a clash of names
};

std::string WithExtension(const std::string& path, const char* extension) {
  return fs::path(path).replace_extension(extension).string();
}

Problem ConvertOne(Plugin& plugin, const ConvertOptions& options, const Job& job) {
  if (job.early.Failed()) {
    return job.early;
  }
  std::vector<std::uint8_t> data;
  Problem problem = ReadInput(job.input.path, &data);
  if (problem.Failed()) {
    return problem;
  }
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

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed pipe on standard output is reported as a write error.
  std::signal(SIGPIPE, SIG_IGN);
}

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
  const bool toFolder = !options.output.empty() && options.output != "-" &&
                        (IsDirectory(options.output) || options.output.back() == '/' ||
                         options.inputs.size() > 1 || anyFolder);

  int folderFailures = 0;
  const std::vector<Input> inputs =
      ExpandInputs(options.inputs, options.recursive, plugin.Patterns(), &folderFailures);
  const char* extension = options.bmp ? ".bmp" : ".png";

  if (toFolder) {
    std::error_code error;
    fs::create_directories(options.output, error);
    if (error) {
      std::fprintf(stderr, "spihost: cannot create the folder %s: %s\n", options.output.c_str(),
                   error.message().c_str());
      return kExitFailed;
    }
  }
  std::vector<Job> jobs;
  jobs.reserve(inputs.size());
  std::unordered_map<std::string, std::size_t> owners;
  std::set<std::string> folders;
  for (const auto& input : inputs) {
    Job job{input, {}, {}};
    if (toFolder) {
      job.output = WithExtension((fs::path(options.output) / input.relative).string(), extension);
      // Subfolders of a recursive input, made before the workers start.
      const std::string parent = fs::path(job.output).parent_path().string();
      if (folders.insert(parent).second) {
        std::error_code error;
        fs::create_directories(parent, error);
      }
    } else if (options.output.empty()) {
      job.output = WithExtension(input.path, extension);
    } else {
      job.output = options.output;
    }
    if (job.output != "-") {
      const std::string key = fs::path(job.output).lexically_normal().string();
      const auto [at, fresh] = owners.emplace(key, jobs.size());
      std::error_code error;
      if (!fresh) {
        job.early = {"clashing output names",
                     job.output + " is already the output of " + jobs[at->second].input.display};
      } else if (input.path != "-" && fs::path(input.path).filename() == fs::path(job.output).filename() &&
                 fs::equivalent(input.path, job.output, error)) {
        job.early = {"clashing output names", "the output " + job.output + " would replace the input"};
      }
    }
    jobs.push_back(std::move(job));
  }

  Reporter reporter(jobs.size(), options.quiet);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      if (gInterrupted) return;
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const Problem problem = ConvertOne(plugin, options, jobs[index]);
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
  reporter.Stop();
  reporter.Summary(options.quiet, folderFailures);
  if (gInterrupted) {
    return kExitInterrupted;
  }
  return reporter.failed() > 0 || folderFailures > 0 ? kExitFailed : kExitOk;
}

// ---------------------------------------------------------------- info

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct InfoRecord {
  std::string display;
  Problem readProblem;
  int isSupported = -1;  // -1: not asked, since the file could not be opened
  int infoResult = 0;
  PictureInfo info{};
  int pictureResult = 0;
  Problem pictureProblem;
  int width = 0;
  int height = 0;
  SourceHeader source;
  std::size_t size = 0;
};

InfoRecord Inspect(Plugin& plugin, const Input& input) {
  InfoRecord r;
  r.display = input.display;
  std::vector<std::uint8_t> data;
  r.readProblem = ReadInput(input.path, &data);
  if (r.readProblem.Failed()) {
    return r;
  }
  r.size = data.size();
  // The module's probe reads 2000 bytes at an address, whatever the source's length.
  std::vector<std::uint8_t> probe(data);
  if (probe.size() < 2000) probe.resize(2000, 0);
  std::memset(&r.info, 0, sizeof r.info);
  if (input.path == "-") {
    r.isSupported = plugin.IsSupported(nullptr, reinterpret_cast<UINT_PTR>(probe.data()));
    r.infoResult = plugin.GetPictureInfo(reinterpret_cast<const char*>(data.data()),
                                         static_cast<LONG_PTR>(data.size()), 1, &r.info);
  } else {
    // As a viewer asks of a file: the probe through an open handle (a file
    // descriptor off Windows), the information by name.
    const int fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      r.isSupported = plugin.IsSupported(input.path.c_str(), static_cast<UINT_PTR>(fd));
      ::close(fd);
    }
    r.infoResult = plugin.GetPictureInfo(input.path.c_str(), 0, 0, &r.info);
  }
  if (r.infoResult == 0 && r.info.hInfo != nullptr) {
    std::free(r.info.hInfo);  // a text block; this host shows none
  }
  Blocks blocks;
  r.pictureResult = plugin.GetPictureFromMemory(data.data(), data.size(), &blocks);
  r.pictureProblem = FromResult(r.pictureResult, data);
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
  r.source = ReadSourceHeader(data);
  return r;
}

std::string SourceText(const SourceHeader& s) {
  if (!s.readable) return "source header unreadable";
  return "source " + std::to_string(s.width) + " x " + std::to_string(s.height < 0 ? -static_cast<long>(s.height) : s.height) +
         ", " + std::to_string(s.bitCount) + "-bit " + s.CompressionName() + (s.TopDown() ? ", top-down" : ", bottom-up");
}

std::string LineOf(const InfoRecord& r) {
  if (r.readProblem.Failed()) {
    return r.display + ": " + r.readProblem.Text();
  }
  std::string line = r.display + ": ";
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
  int folderFailures = 0;
  const std::vector<Input> inputs =
      ExpandInputs(options.inputs, options.recursive, plugin.Patterns(), &folderFailures);
  bool anyFailed = folderFailures > 0;
  if (options.json) std::printf("[");
  bool first = true;
  for (const auto& input : inputs) {
    if (gInterrupted) return kExitInterrupted;
    const InfoRecord record = Inspect(plugin, input);
    anyFailed = anyFailed || record.readProblem.Failed() || record.pictureProblem.Failed();
    if (options.json) {
      std::printf("%s\n%s", first ? "" : ",", JsonOf(record).c_str());
    } else {
      std::printf("%s\n", LineOf(record).c_str());
    }
    first = false;
  }
  if (options.json) std::printf("%s]\n", first ? "" : "\n");
  std::fflush(stdout);
  return anyFailed ? kExitFailed : kExitOk;
}

int RunPluginInfo(const Plugin& plugin) {
  static const char* const kRoles[] = {"interface", "name", "pattern", "type"};
  std::printf("plug-in    %s\n", plugin.path().c_str());
  for (int i = 0; i < 4; ++i) {
    std::printf("%d %-9s %s\n", i, kRoles[i], plugin.Info(i).c_str());
  }
  return kExitOk;
}

}  // namespace spihost
