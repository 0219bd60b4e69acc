/*
 * Estimates the memory a conversion takes at its peak and admits conversions only while their
 * estimates fit in a shared budget. An emblem's header gives its size, ConversionBytes turns that
 * into bytes, and MemoryBudget counts the bytes held by all threads, making one wait while the
 * others hold too much. The budget comes from the user's text or from half of the lowest limit on
 * the process. Every successful Acquire must be matched by a Release of the same number of bytes,
 * which a Reservation does at the end of its scope.
 */
#include "host/src/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "ebm/ebm.h"
#include "host/src/picture.h"

namespace spihost {

// A header that cannot be read is no error here: the result just stays unknown, as it does when
// SizeOf finds the extents out of range.
EmblemSize PeekEmblemSize(const std::vector<std::uint8_t>& data) {
  ebm::DibFields fields;
  if (!ebm::PeekDibFields(data.data(), data.size(), &fields)) {
    return EmblemSize{};
  }
  return SizeOf(fields);
}

EmblemSize SizeOf(const ebm::DibFields& fields) {
  EmblemSize size;
  // A negative height marks rows stored top first, so -24 means 24 rows. Widening before the
  // negation matters, because the lowest 32-bit value has no positive counterpart in 32 bits.
  const std::int64_t rows = fields.biHeight < 0 ? -static_cast<std::int64_t>(fields.biHeight) : fields.biHeight;
  if (fields.biWidth < 1 || fields.biWidth >= ebm::kExtentLimit || rows < 1 || rows >= ebm::kExtentLimit) {
    return size;
  }
  size.known = true;
  size.width = fields.biWidth;
  size.rows = static_cast<std::int32_t>(rows);
  return size;
}

// Adds up what is held at the same time. For 24 x 24 pixels at scale 4 without alpha, the PNG part
// is 96 rows of 289 bytes, 27744, which EncodedPngBound raises to 31881.
std::uint64_t ConversionBytes(const EmblemSize& size, int scale, bool bmp, bool alpha) {
  // The input as read, the module's two windows and zlib's state.
  constexpr std::uint64_t kFixed = std::uint64_t{2} << 20;
  if (!size.known) {
    return kFixed;
  }
  // The scale is left out, since the module decodes at the emblem's own size and enlarging happens
  // while encoding.
  const std::uint64_t moduleBytes =
      ebm::kInfoHeaderSize + ebm::PictureBytes(ebm::PixelFormat::kBgr24, size.width, size.rows);
  const std::uint64_t width = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(scale);
  const std::uint64_t height = static_cast<std::uint64_t>(size.rows) * static_cast<std::uint64_t>(scale);
  std::uint64_t encoded = 0;
  if (width * height <= kMaxOutputPixels) {  // else encoding fails before it takes memory
    encoded = bmp ? EncodedBmpBytes(width, height) : EncodedPngBound(width, height, alpha);
  }
  return kFixed + moduleBytes + encoded;
}

// Divides by 1024 until the value is below it: 1536 gives "1.5 KiB". From 10 upwards the decimal
// is dropped.
std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

// A failed exchange reloads `held`, so each round tests the limit against the current count. The
// sum cannot wrap, as Acquire passes on nothing above the limit and the budgets worked out in this
// file stay below 2^63.
bool MemoryBudget::TryAcquire(std::uint64_t bytes) {
  std::uint64_t held = held_.load();
  while (held + bytes <= limit_) {
    if (held_.compare_exchange_weak(held, held + bytes)) return true;
  }
  return false;
}

bool MemoryBudget::Acquire(std::uint64_t bytes) {
  // Such a request could never fit, and waiting for it would never end.
  if (bytes > limit_) return false;
  if (TryAcquire(bytes)) return true;
  std::unique_lock<std::mutex> hold(lock_);
  ++waiting_;
  // The predicate takes the bytes itself, so they are already held when the wait returns. It runs
  // before the first sleep and after each wake, which makes a spurious wake harmless.
  freed_.wait(hold, [&] { return TryAcquire(bytes); });
  --waiting_;
  return true;
}

void MemoryBudget::Release(std::uint64_t bytes) {
  std::uint64_t held = held_.load();
  // Taking off no more than is held keeps the unsigned count from wrapping below zero.
  while (!held_.compare_exchange_weak(held, held - std::min(bytes, held))) {
  }
  // A waiter counts itself under the lock before it looks at what is held,
  // so one that missed this release is seen here and woken.
  if (waiting_.load() > 0) {
    // Without the lock, the notice could fall between a waiter's failed test and its sleep and be
    // lost. All are woken, because the freed bytes may suit several waiters, or only a small one.
    std::lock_guard<std::mutex> hold(lock_);
    freed_.notify_all();
  }
}

namespace {

std::uint64_t NumberIn(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (in >> text && !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    return std::strtoull(text.c_str(), nullptr, 10);
  }
  return UINT64_MAX;  // "max", or no such file
}

// The lowest limit on the way from the process's own group up to the
// root of the hierarchy: a group's limit bounds every group below it.
std::uint64_t LowestOnTheWayUp(const std::string& root, std::string group, const char* file) {
  std::uint64_t lowest = UINT64_MAX;
  if (group.find("/..") != std::string::npos) group = "/";  // a group outside this namespace's view
  for (;;) {
    while (group.size() > 1 && group.back() == '/') group.pop_back();
    // For the group "/a/b" this reads the file in /a/b, then in /a, then at the root. A missing
    // file counts as no limit.
    lowest = std::min(lowest, NumberIn(root + (group == "/" ? "" : group) + "/" + file));
    if (group.empty() || group == "/") break;
    const auto slash = group.rfind('/');
    group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
  }
  return lowest;
}

// The limit of the control group this process runs in, where there is one:
// its own group (from /proc/self/cgroup) and those above it, under the
// unified hierarchy (memory.max) or the older memory controller
// (memory.limit_in_bytes).
std::uint64_t GroupLimit(const std::string& procSelf, const std::string& groupRoot) {
  std::uint64_t lowest = UINT64_MAX;
  std::ifstream in(procSelf + "/cgroup");
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // The added commas make the search below match a whole name: "cpu,memory" contains ",memory,",
    // while a longer name does not.
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string group = line.substr(second + 1);
    // The unified hierarchy's line has the number 0 and an empty controller list, as in "0::/a".
    // It may be mounted at the root or under /unified, so both are tried.
    if (line.compare(0, first, "0") == 0 && controllers == ",,") {
      lowest = std::min(lowest, LowestOnTheWayUp(groupRoot, group, "memory.max"));
      lowest = std::min(lowest, LowestOnTheWayUp(groupRoot + "/unified", group, "memory.max"));
      any = true;
    } else if (controllers.find(",memory,") != std::string::npos) {
      lowest = std::min(lowest, LowestOnTheWayUp(groupRoot + "/memory", group, "memory.limit_in_bytes"));
      any = true;
    }
  }
  if (!any) {  // no /proc: the group the hierarchy's root shows
    lowest = std::min(NumberIn(groupRoot + "/memory.max"), NumberIn(groupRoot + "/memory/memory.limit_in_bytes"));
  }
  return lowest;
}

std::uint64_t Limit(int resource) {
  struct rlimit limit {};
  // A limit that cannot be read counts as none, so it never lowers the budget.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

MemoryLimits ReadMemoryLimits(const std::string& procSelf, const std::string& groupRoot) {
  MemoryLimits limits;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for a value it does not know; 4 GiB is then assumed.
  limits.physical = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                              : std::uint64_t{4} << 30;
  limits.group = GroupLimit(procSelf, groupRoot);
  limits.addressSpace = Limit(RLIMIT_AS);
  limits.data = Limit(RLIMIT_DATA);
  return limits;
}

std::uint64_t BudgetFor(const MemoryLimits& limits) {
  const std::uint64_t lowest = std::min({limits.physical, limits.group, limits.addressSpace, limits.data});
  // A group limit of 1 GiB on a larger machine gives 512 MiB; a limit of 100 MiB gives 64 MiB, as
  // the floor is above its half.
  return std::max<std::uint64_t>(lowest / 2, std::uint64_t{64} << 20);
}

std::uint64_t DefaultMemoryBudget() { return BudgetFor(ReadMemoryLimits()); }

std::uint64_t LeastMemoryBudget(int scale, bool bmp, bool alpha) {
  // The usual emblem is 24 x 24 pixels: its header, as an emblem declares
  // it, is all an estimate reads.
  constexpr std::int32_t kUsualSide = 24;
  EmblemSize usual;
  usual.known = true;
  usual.width = kUsualSide;
  usual.rows = kUsualSide;
  return ConversionBytes(usual, scale, bmp, alpha);
}

// "1.5GiB" splits into "1.5" and "GIB", which is cut to "G" and gives 1610612736 bytes. A sign or
// leading space leaves no number and so no result.
std::optional<std::uint64_t> ParseMemorySize(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) ++at;
  if (at == 0) return std::nullopt;
  const std::string number = text.substr(0, at);
  if (std::count(number.begin(), number.end(), '.') > 1 || number == ".") return std::nullopt;
  std::string unit = text.substr(at);
  for (auto& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length test keeps a lone "B", which means bytes.
  if (unit.size() > 1 && unit.back() == 'B') unit.pop_back();
  if (unit.size() > 1 && unit.back() == 'I') unit.pop_back();
  double scale = 1;
  if (unit.empty() || unit == "B") {
    scale = 1;
  } else if (unit == "K") {
    scale = 1024.0;
  } else if (unit == "M") {
    scale = 1024.0 * 1024;
  } else if (unit == "G") {
    scale = 1024.0 * 1024 * 1024;
  } else if (unit == "T") {
    scale = 1024.0 * 1024 * 1024 * 1024;
  } else {
    return std::nullopt;
  }
  const double bytes = std::strtod(number.c_str(), nullptr) * scale;
  // Checked before the cast, because converting a double too large for the integer type is
  // undefined.
  if (!std::isfinite(bytes) || bytes < static_cast<double>(1u << 20) || bytes > 9.0e18) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace spihost
