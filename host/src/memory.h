// The memory budget that jobs are admitted against: each conversion
// reserves what it will take at its peak before the module is called, and
// waits while the others hold too much of the budget.
#ifndef DADAZAVA_HOST_MEMORY_H
#define DADAZAVA_HOST_MEMORY_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <vector>

#include "ebm/ebm.h"

namespace spihost {

// An emblem's size as its header declares it, from a partial inflate of the
// header alone; `known` is false where the header is out of range or
// unreadable (the module then refuses the emblem without a picture).
struct EmblemSize {
  bool known = false;
  std::int32_t width = 0;
  std::int32_t rows = 0;
};
EmblemSize PeekEmblemSize(const std::vector<std::uint8_t>& data);
// The same from header fields already read.
EmblemSize SizeOf(const ebm::DibFields& fields);

// The memory one conversion takes at its peak: the module's two blocks
// (kept while the picture is encoded) and the encoded output.
std::uint64_t ConversionBytes(const EmblemSize& size, int scale, bool bmp, bool alpha);

// "612 MiB", "4.0 KiB", "1.5 GiB" (powers of 1024).
std::string SizeText(std::uint64_t bytes);


class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

  // Waits until `bytes` fit beside what the others hold, and holds them.
  // False, at once, when `bytes` are more than the whole budget. Where they
  // fit, as small emblems always do, no lock is taken.
  bool Acquire(std::uint64_t bytes);
  void Release(std::uint64_t bytes);

  std::uint64_t limit() const { return limit_; }
  std::uint64_t held() const { return held_.load(); }

 private:
  bool TryAcquire(std::uint64_t bytes);

  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<unsigned> waiting_{0};
  std::mutex lock_;
  std::condition_variable freed_;
};

// Holds a share of the budget for the length of a scope.
class Reservation {
 public:
  Reservation() = default;
  Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  ~Reservation() {
    if (budget_ != nullptr) budget_->Release(bytes_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// What bounds the memory this process may use: the machine's physical
// memory, the limit of the control group it runs in (its own group's and
// those of the groups above it), and its limits on address space and data
// (ulimit -v, RLIMIT_AS and RLIMIT_DATA). UINT64_MAX where there is none.
struct MemoryLimits {
  std::uint64_t physical = UINT64_MAX;
  std::uint64_t group = UINT64_MAX;
  std::uint64_t addressSpace = UINT64_MAX;
  std::uint64_t data = UINT64_MAX;
};
// `procSelf` and `groupRoot` are where /proc/self and the control groups'
// file system are found.
MemoryLimits ReadMemoryLimits(const std::string& procSelf = "/proc/self",
                              const std::string& groupRoot = "/sys/fs/cgroup");

// The default budget: half of the smallest of those limits (at least 64 MiB).
std::uint64_t BudgetFor(const MemoryLimits& limits);
std::uint64_t DefaultMemoryBudget();

// The least budget that a conversion of one emblem of 24 x 24 pixels, the
// usual size, fits in with these settings.
std::uint64_t LeastMemoryBudget(int scale, bool bmp, bool alpha);

// "512M", "2G", "1.5GiB", "800k", "1048576": powers of 1024; nothing when
// the text is not a size of at least 1 MiB.
std::optional<std::uint64_t> ParseMemorySize(const std::string& text);

}  // namespace spihost

#endif
