// The Windows calls of the module, off Windows.
//
// Local memory is heap blocks, zero-filled when their flags ask for it,
// whose handle is their address, so a host releases the blocks it receives
// with free(). A file handle is a POSIX file descriptor. The message box is one line on
// standard error, converted from Shift_JIS to UTF-8.
#include <iconv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "winapi/portable_seam.h"
#include "winapi/win_api.h"

namespace {

// The test seam's counters. They count only once a test has asked for them
// (PortableResetAllocations), so that the module's own calls touch nothing
// shared but one flag that is only read. Any number of threads may allocate
// at once, so they are atomic and the message box record is behind a lock.
std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::uint64_t> gFailAt{0};
std::atomic<std::int64_t> gLiveLocal{0};
std::mutex gMessageBoxLock;
PortableMessageBoxRecord gMessageBox{};

bool Counting() { return gCounting.load(std::memory_order_relaxed); }

void* NewBlock(SIZE_T bytes, bool zeroed) {
  // A block of zero bytes is still a distinct, releasable block.
  const SIZE_T size = bytes == 0 ? 1 : bytes;
  if (!Counting()) {
    return zeroed ? std::calloc(size, 1) : std::malloc(size);
  }
  const std::uint64_t number = gAllocations.fetch_add(1) + 1;
  const std::uint64_t failAt = gFailAt.load();
  if (failAt != 0 && number == failAt) {
    return nullptr;
  }
  if (zeroed) {
    return std::calloc(size, 1);
  }
  // Where a test counts, a block that is not zero-filled comes full of a
  // pattern, so that a byte the module leaves unwritten shows.
  void* block = std::malloc(size);
  if (block != nullptr) {
    std::memset(block, kPortableFreshByte, size);
  }
  return block;
}

// Shift_JIS (code page 932) to UTF-8; bytes that do not convert are kept.
std::string ToUtf8(const char* text) {
  if (text == nullptr) {
    return std::string();
  }
  std::string in(text);
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return in;
  }
  std::string out(in.size() * 3 + 4, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) {
      break;
    }
    if (errno == E2BIG || dstLeft == 0) {
      break;
    }
    *dst++ = *src++;  // keep an unconvertible byte as it is
    --srcLeft;
    --dstLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

extern "C" {

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  void* block = NewBlock(bytes, (flags & LMEM_ZEROINIT) != 0);
  if (block != nullptr) {
    if (Counting()) ++gLiveLocal;
  }
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
  if (block != nullptr) {
    if (Counting()) --gLiveLocal;
    std::free(block);
  }
  return nullptr;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, LPVOID) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(file));
  auto* out = static_cast<unsigned char*>(buffer);
  DWORD done = 0;
  BOOL ok = kTrue;
  while (done < toRead) {
    const ssize_t n = ::read(fd, out + done, toRead - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      ok = kFalse;
      break;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<DWORD>(n);
  }
  if (read != nullptr) {
    *read = done;
  }
  return ok;
}

int WINAPI lstrlenA(LPCSTR text) {
  return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::lock_guard<std::mutex> hold(gMessageBoxLock);
  ++gMessageBox.calls;
  gMessageBox.owner = owner;
  gMessageBox.text = text == nullptr ? std::string() : std::string(text);
  gMessageBox.caption = caption == nullptr ? std::string() : std::string(caption);
  gMessageBox.type = type;
  const std::string line = ToUtf8(caption) + ": " + ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;  // IDOK
}

}  // extern "C"

void PortableResetAllocations() {
  gCounting = true;
  gAllocations = 0;
  gFailAt = 0;
  gLiveLocal = 0;
}

void PortableFailAllocationAt(std::uint64_t k) { gFailAt = k == 0 ? 0 : gAllocations.load() + k; }

PortableAllocationStats PortableGetAllocationStats() {
  return PortableAllocationStats{gAllocations.load(), gLiveLocal.load()};
}

void PortableResetMessageBox() {
  const std::lock_guard<std::mutex> hold(gMessageBoxLock);
  gMessageBox = PortableMessageBoxRecord{};
}

PortableMessageBoxRecord PortableLastMessageBox() {
  const std::lock_guard<std::mutex> hold(gMessageBoxLock);
  return gMessageBox;
}
