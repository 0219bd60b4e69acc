// Test seam of the portable layer: counts the blocks it hands out, can make
// one chosen allocation fail, and records what a message box was given.
// It exists only off Windows; the module itself never calls it.
#ifndef DADAZAVA_WINAPI_PORTABLE_SEAM_H
#define DADAZAVA_WINAPI_PORTABLE_SEAM_H

#include <cstdint>
#include <string>

#include "winapi/win_api.h"

struct PortableAllocationStats {
  std::uint64_t allocations;  // LocalAlloc calls, failed ones included
  std::int64_t liveLocal;     // LocalAlloc blocks not yet given to LocalFree
};

// Zeroes the counters and disarms any planned failure. From the first call
// on, every block not asked to be zero-filled comes filled with this byte.
constexpr std::uint8_t kPortableFreshByte = 0xA5;
void PortableResetAllocations();
// The k-th allocation from now on (1 = the next one) returns null; 0 disarms.
void PortableFailAllocationAt(std::uint64_t k);
PortableAllocationStats PortableGetAllocationStats();

struct PortableMessageBoxRecord {
  int calls;
  HWND owner;
  std::string text;     // the bytes as passed, without the terminator
  std::string caption;
  UINT type;
};

void PortableResetMessageBox();
PortableMessageBoxRecord PortableLastMessageBox();

#endif
