#include "host/src/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ebm/bmp_format.h"
#include "ebm/container.h"
#include "ebm/header.h"
#include "host/src/picture.h"

namespace spihost {

EmblemSize PeekEmblemSize(const std::vector<std::uint8_t>& data) {
  EmblemSize size;
  DibFields fields;
  if (!PeekDibFields(data.data(), data.size(), &fields)) {
    return size;
  }
  const std::int64_t rows = fields.biHeight < 0 ? -static_cast<std::int64_t>(fields.biHeight) : fields.biHeight;
  if (fields.biWidth < 1 || fields.biWidth >= kExtentLimit || rows < 1 || rows >= kExtentLimit) {
    return size;
  }
  size.known = true;
  size.width = fields.biWidth;
  size.rows = static_cast<std::int32_t>(rows);
  return size;
}

std::uint64_t ConversionBytes(const EmblemSize& size, int scale, bool bmp, bool alpha) {
  // The input as read, the module's two windows and zlib's state.
  constexpr std::uint64_t kFixed = std::uint64_t{2} << 20;
  if (!size.known) {
    return kFixed;
  }
  const std::uint64_t moduleBytes = kInfoHeaderSize + PixelBytes24(size.width, size.rows);
  const std::uint64_t width = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(scale);
  const std::uint64_t height = static_cast<std::uint64_t>(size.rows) * static_cast<std::uint64_t>(scale);
  std::uint64_t encoded = 0;
  if (width * height <= kMaxOutputPixels) {  // else encoding fails before it takes memory
    encoded = bmp ? EncodedBmpBytes(width, height) : EncodedPngBound(width, height, alpha);
  }
  return kFixed + moduleBytes + encoded;
}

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

bool MemoryBudget::Acquire(std::uint64_t bytes) {
  if (bytes > limit_) return false;
  std::unique_lock<std::mutex> hold(lock_);
  freed_.wait(hold, [&] { return held_ + bytes <= limit_; });
  held_ += bytes;
  return true;
}

void MemoryBudget::Release(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    held_ -= std::min(bytes, held_);
  }
  freed_.notify_all();
}

std::uint64_t MemoryBudget::held() const {
  std::lock_guard<std::mutex> hold(lock_);
  return held_;
}

namespace {

// The limit of the control group this process runs in, where there is one.
std::uint64_t GroupLimit() {
  std::uint64_t lowest = UINT64_MAX;
  for (const char* file : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::ifstream in(file);
    std::string text;
    if (in >> text && !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
      lowest = std::min<std::uint64_t>(lowest, std::strtoull(text.c_str(), nullptr, 10));
    }
  }
  return lowest;
}

}  // namespace

std::uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t physical = pages > 0 && pageSize > 0
                               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                               : std::uint64_t{4} << 30;
  physical = std::min(physical, GroupLimit());
  return std::max<std::uint64_t>(physical / 2, std::uint64_t{64} << 20);
}

std::optional<std::uint64_t> ParseMemorySize(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) ++at;
  if (at == 0) return std::nullopt;
  const std::string number = text.substr(0, at);
  if (std::count(number.begin(), number.end(), '.') > 1 || number == ".") return std::nullopt;
  std::string unit = text.substr(at);
  for (auto& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
  if (!std::isfinite(bytes) || bytes < static_cast<double>(1u << 20) || bytes > 9.0e18) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace spihost
