// The memory budget that jobs are admitted against: each conversion
// reserves what it will take at its peak before the module is called, and
// waits while the others hold too much of the budget.
#ifndef DADAZAVA_HOST_MEMORY_H
#define DADAZAVA_HOST_MEMORY_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <vector>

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

// The memory one conversion takes at its peak: the module's two blocks
// (kept while the picture is encoded) and the encoded output.
std::uint64_t ConversionBytes(const EmblemSize& size, int scale, bool bmp, bool alpha);

// "612 MiB", "4.0 KiB", "1.5 GiB" (powers of 1024).
std::string SizeText(std::uint64_t bytes);


class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

  // Waits until `bytes` fit beside what the others hold, and holds them.
  // False, at once, when `bytes` are more than the whole budget.
  bool Acquire(std::uint64_t bytes);
  void Release(std::uint64_t bytes);

  std::uint64_t limit() const { return limit_; }
  std::uint64_t held() const;

 private:
  const std::uint64_t limit_;
  mutable std::mutex lock_;
  std::condition_variable freed_;
  std::uint64_t held_ = 0;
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

// The default budget: half of the memory this process may use (the
// machine's physical memory, or the control group's limit when lower).
std::uint64_t DefaultMemoryBudget();

// "512M", "2G", "1.5GiB", "800k", "1048576": powers of 1024; nothing when
// the text is not a size of at least 1 MiB.
std::optional<std::uint64_t> ParseMemorySize(const std::string& text);

}  // namespace spihost

#endif
