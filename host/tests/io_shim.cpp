// Preloaded into spihost by the end-to-end tests (LD_PRELOAD) to make the
// file system fail on demand:
//   SPIHOST_SHIM_NO_TMPFILE=1  open() or openat() with O_TMPFILE fails with EOPNOTSUPP,
//                              as on a file system without unnamed files
//   SPIHOST_SHIM_FULL_DISK=1   a write() to a file other than standard
//                              output and error stores half its bytes, and
//                              the next one on it fails with ENOSPC
//   SPIHOST_SHIM_STALL=PATH    a write() of a picture (bytes that start
//                              with the PNG signature or "BM") to a regular
//                              file stores half its bytes, creates the file
//                              PATH to say so, and never returns: an output
//                              caught halfway, whatever its descriptor
//   SPIHOST_SHIM_STALL_LISTING=PATH
//                              opendir() and fdopendir() create the file
//                              PATH and never return: a folder caught
//                              being listed
//   SPIHOST_SHIM_NO_OPENAT2=1  syscall(SYS_openat2, ...) fails with ENOSYS, as on a
//                              kernel older than 5.6 or in a sandbox that
//                              does not let it through
// writev() is taken as one write() of its pieces one after the other.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool Enabled(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

constexpr int kTracked = 4096;
std::atomic<bool> gHalfWritten[kTracked];

int Open(const char* which, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && Enabled("SPIHOST_SHIM_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  using OpenFn = int (*)(const char*, int, ...);
  static const OpenFn next = Next<OpenFn>(which);
  const int fd = next(path, flags, mode);
  if (fd >= 0 && fd < kTracked) gHalfWritten[fd] = false;
  return fd;
}

int OpenAt(const char* which, int folder, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && Enabled("SPIHOST_SHIM_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  using OpenAtFn = int (*)(int, const char*, int, ...);
  static const OpenAtFn next = Next<OpenAtFn>(which);
  const int fd = next(folder, path, flags, mode);
  if (fd >= 0 && fd < kTracked) gHalfWritten[fd] = false;
  return fd;
}

bool IsPicture(const void* data, size_t size) {
  static const unsigned char kPng[4] = {0x89, 'P', 'N', 'G'};
  return (size >= 4 && std::memcmp(data, kPng, 4) == 0) || (size >= 2 && std::memcmp(data, "BM", 2) == 0);
}

[[noreturn]] void MarkAndStall(const char* mark) {
  using OpenFn = int (*)(const char*, int, ...);
  static const OpenFn open = Next<OpenFn>("open");
  const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  for (;;) pause();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  return Open("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  return Open("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  return OpenAt("openat", folder, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  return OpenAt("openat64", folder, path, flags, mode);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* data, size_t size) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static const WriteFn next = Next<WriteFn>("write");
  const char* stall = std::getenv("SPIHOST_SHIM_STALL");
  struct stat st {};
  if (stall != nullptr && stall[0] != '\0' && IsPicture(data, size) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    next(fd, data, size / 2);
    MarkAndStall(stall);
  }
  if (fd > 2 && fd < kTracked && size > 1 && Enabled("SPIHOST_SHIM_FULL_DISK")) {
    if (gHalfWritten[fd].exchange(true)) {
      errno = ENOSPC;
      return -1;
    }
    return next(fd, data, size / 2);
  }
  return next(fd, data, size);
}

__attribute__((visibility("default"))) ssize_t writev(int fd, const struct iovec* parts, int count) {
  std::vector<unsigned char> joined;
  for (int i = 0; i < count; ++i) {
    const auto* bytes = static_cast<const unsigned char*>(parts[i].iov_base);
    joined.insert(joined.end(), bytes, bytes + parts[i].iov_len);
  }
  return write(fd, joined.data(), joined.size());
}

// The six words a system call may take are passed on whatever the call
// gave: reading past its arguments reads the caller's frame, which the
// address sanitizer would take for an overflow.
__attribute__((visibility("default"), no_sanitize("address"))) long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (auto& v : a) v = va_arg(args, long);
  va_end(args);
  if (number == SYS_openat2 && Enabled("SPIHOST_SHIM_NO_OPENAT2")) {
    errno = ENOSYS;
    return -1;
  }
  using SyscallFn = long (*)(long, ...);
  static const SyscallFn next = Next<SyscallFn>("syscall");
  return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

__attribute__((visibility("default"))) DIR* opendir(const char* path) {
  using OpendirFn = DIR* (*)(const char*);
  static const OpendirFn next = Next<OpendirFn>("opendir");
  const char* stall = std::getenv("SPIHOST_SHIM_STALL_LISTING");
  if (stall != nullptr && stall[0] != '\0') MarkAndStall(stall);
  return next(path);
}

__attribute__((visibility("default"))) DIR* fdopendir(int fd) {
  using FdopendirFn = DIR* (*)(int);
  static const FdopendirFn next = Next<FdopendirFn>("fdopendir");
  const char* stall = std::getenv("SPIHOST_SHIM_STALL_LISTING");
  if (stall != nullptr && stall[0] != '\0') MarkAndStall(stall);
  return next(fd);
}
}
