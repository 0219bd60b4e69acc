// What a batch says while it runs: a progress bar on a terminal, a line
// for each failure, and the summary at the end.
#ifndef DADAZAVA_HOST_PROGRESS_H
#define DADAZAVA_HOST_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/src/inputs.h"
#include "host/src/io.h"

namespace spihost {

class Reporter {
 public:
  // `folderProblems` count as failures in the summary, which calls what
  // was done `done` ("converted"; the gallery's "decoded").
  Reporter(std::size_t total, bool quiet, const std::vector<FolderProblem>& folderProblems,
           const char* done = "converted");
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Failed(const std::string& input, const Problem& problem);
  void Converted();
  // Ends the progress bar.
  void Stop();
  // The last line: what was converted, what failed and why, and after an
  // interrupt (exitCode 130 or 143) how many inputs were not done. Nothing
  // is said after it.
  void Summary(int exitCode = 0);
  std::size_t failed() const { return failed_ + folderFailures_; }

  // The summary of a run interrupted while it was still listing its
  // inputs (`found` so far), before any was converted.
  static void SummaryWhileListing(int exitCode, bool quiet, std::size_t found, const char* done = "converted");

 private:
  using Clock = std::chrono::steady_clock;

  void Tick();
  void DrawBar();
  void ClearBar();

  const std::size_t total_;
  const bool quiet_;
  const char* const doneWord_;
  const bool bar_;
  const Clock::time_point start_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread ticker_;
  bool stopping_ = false;
  bool drawn_ = false;
  bool closed_ = false;
  std::atomic<std::size_t> done_{0};
  std::size_t failed_ = 0;
  std::size_t folderFailures_ = 0;
  std::map<std::string, std::size_t> byReason_;
};

}  // namespace spihost

#endif
