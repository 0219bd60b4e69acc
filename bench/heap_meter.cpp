// The allocator functions of this program forward to glibc's own and, while
// the meter runs, add up the usable size of every block. Defining them in
// the executable puts them in front of libc for every library, zlib too.
#include "bench/heap_meter.h"

#include <malloc.h>

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

bool gOn = false;
std::int64_t gLive = 0;
std::int64_t gPeak = 0;
std::uint64_t gCount = 0;

void Added(void* p) {
  if (gOn && p != nullptr) {
    ++gCount;
    gLive += static_cast<std::int64_t>(malloc_usable_size(p));
    if (gLive > gPeak) gPeak = gLive;
  }
}

void Removed(void* p) {
  if (gOn && p != nullptr) gLive -= static_cast<std::int64_t>(malloc_usable_size(p));
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) noexcept {
  void* p = __libc_malloc(n);
  Added(p);
  return p;
}

void* calloc(std::size_t n, std::size_t size) noexcept {
  void* p = __libc_calloc(n, size);
  Added(p);
  return p;
}

void* realloc(void* old, std::size_t n) noexcept {
  Removed(old);
  void* p = __libc_realloc(old, n);
  if (p == nullptr && n != 0) {
    if (gOn && old != nullptr) gLive += static_cast<std::int64_t>(malloc_usable_size(old));
    return p;
  }
  Added(p);
  return p;
}

void free(void* p) noexcept {
  Removed(p);
  __libc_free(p);
}

}  // extern "C"

namespace bench {

void HeapMeterStart() {
  gLive = 0;
  gPeak = 0;
  gCount = 0;
  gOn = true;
}

HeapUse HeapMeterStop() {
  gOn = false;
  return HeapUse{gPeak, gCount};
}

}  // namespace bench
