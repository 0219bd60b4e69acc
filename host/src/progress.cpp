// The progress bar, the failure lines and the summary of a batch.
#include "host/src/progress.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "host/src/interrupt.h"
#include "host/src/text.h"

namespace spihost {

// Counts a batch's outcomes and shows them on stderr. Worker calls add to the counters, while a
// ticker thread, started only when stderr is a terminal and the run is not quiet, redraws the bar
// from them. lock_ guards the terminal line, the flags and the failure counts; done_ is atomic so
// that successes need no lock. Stop ends the ticker, and Summary prints the totals and silences
// later failures.
Reporter::Reporter(std::size_t total, bool quiet, const std::vector<FolderProblem>& folderProblems,
                   const char* done)
    : total_(total), quiet_(quiet), doneWord_(done), bar_(!quiet && ::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
  for (const auto& f : folderProblems) {
    ++byReason_[f.problem.reason];
    ++folderFailures_;
  }
  if (bar_) {
    try {
      ticker_ = std::thread([this] { Tick(); });
    } catch (const std::system_error&) {
      // No thread for the bar: the batch goes on without it.
    }
  }
}

Reporter::~Reporter() { Stop(); }

void Reporter::Failed(const std::string& input, const Problem& problem) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) return;  // after an interrupt's summary, nothing more is said
  ++byReason_[problem.reason];
  ++failed_;
  // A failure counts as done too, so the bar moves on, and Summary subtracts failed_ to get the
  // successes.
  ++done_;
  ClearBar();
  std::fprintf(stderr, "spihost: %s: %s\n", Shown(input).c_str(), problem.Text().c_str());
}

// Relaxed order is enough: the count publishes no other data.
void Reporter::Converted() { done_.fetch_add(1, std::memory_order_relaxed); }

void Reporter::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The join happens with lock_ released, because Tick must take it again to leave its wait. A
  // second Stop finds nothing to join.
  if (ticker_.joinable()) {
    ticker_.join();
    std::lock_guard<std::mutex> hold(lock_);
    ClearBar();
  }
}

void Reporter::Summary(int exitCode) {
  std::lock_guard<std::mutex> hold(lock_);
  ClearBar();
  stopping_ = true;
  closed_ = true;
  if (quiet_) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const std::size_t done = done_.load();
  // Cannot go below zero: Failed raises both counts under lock_, which is held here.
  const std::size_t converted = done - failed_;
  std::string text = "spihost: " + std::string(doneWord_) + " " + std::to_string(converted) + " of " + std::to_string(total_);
  if (seconds > 0 && converted > 1) {
    char rate[64];
    std::snprintf(rate, sizeof rate, " in %.2f s (%.0f a second)", seconds,
                  static_cast<double>(converted) / seconds);
    text += rate;
  }
  // Folder failures are added here but are not part of done_.
  if (failed_ + folderFailures_ > 0) {
    text += "; failed " + std::to_string(failed_ + folderFailures_);
    std::string reasons;
    for (const auto& [reason, count] : byReason_) {
      reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string(count);
    }
    text += " (" + reasons + ")";
  }
  if (exitCode != 0) {
    // With 100 inputs and 40 done, failures included, this says 60 not done.
    text += "; interrupted by " + SignalName(exitCode) + ", " + std::to_string(total_ - done) + " not done";
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void Reporter::SummaryWhileListing(int exitCode, bool quiet, std::size_t found, const char* done) {
  if (quiet) return;
  std::fprintf(stderr, "spihost: %s 0 of %zu found so far; interrupted by %s while listing the inputs\n", done, found,
               SignalName(exitCode).c_str());
  std::fflush(stderr);
}

void Reporter::Tick() {
  // Drawn at least once, however quick the batch.
  std::unique_lock<std::mutex> hold(lock_);
  do {
    DrawBar();
    // The wait releases lock_, so failure lines can be printed between two drawings.
    wake_.wait_for(hold, std::chrono::milliseconds(100));
  } while (!stopping_);
}

void Reporter::DrawBar() {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const std::size_t done = done_.load(std::memory_order_relaxed);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  constexpr int kWidth = 30;
  // Rounds down: 250 of 1000 gives 7 of 30 marks. An empty batch shows a full bar and avoids
  // dividing by zero.
  const int filled = total_ == 0 ? kWidth : static_cast<int>(kWidth * done / total_);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  char eta[32] = "--:--";
  if (rate > 0) {
    // 250 of 1000 done in 10 s is 25 a second, so 750 left take 30 s, shown as 0:30.
    const auto left = static_cast<long>(static_cast<double>(total_ - done) / rate + 0.5);
    std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
  }
  std::fprintf(stderr, "\r[%s] %zu/%zu  %.0f/s  %s left  \033[K", bar.c_str(), done, total_, rate, eta);
  std::fflush(stderr);
  drawn_ = true;
}

// Called with lock_ held; prints nothing unless a bar is on the line.
void Reporter::ClearBar() {
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
  }
}

}  // namespace spihost
