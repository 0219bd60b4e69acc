#include "host/src/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace spihost {

namespace {

mode_t gFileMode = 0644;

std::string Errno() { return std::strerror(errno); }

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void CaptureUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  gFileMode = static_cast<mode_t>(0666 & ~mask);
}

Problem ReadInput(const std::string& path, std::vector<std::uint8_t>* data) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {"cannot open the file", Errno()};
  }
  data->clear();
  std::uint8_t buffer[65536];
  Problem failure;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = {errno == EISDIR ? "cannot open the file" : "cannot read the file", Errno()};
      break;
    }
    if (n == 0) break;
    const std::size_t room = kKeptInputBytes - data->size();
    data->insert(data->end(), buffer, buffer + std::min(room, static_cast<std::size_t>(n)));
    // A file's remainder is of no use; standard input is drained to its end.
    if (!standardInput && data->size() == kKeptInputBytes) break;
  }
  if (!standardInput) {
    ::close(fd);
  }
  return failure;
}

namespace {

Problem WriteFailure(const std::string& path) { return {"cannot write the output", path + ": " + Errno()}; }

// Gives an unnamed file written through `fd` (O_TMPFILE) the name `path`.
// linkat does not replace a file that exists, so then the file is linked
// under a temporary name first and renamed over the old one.
bool LinkInPlace(int fd, const std::string& path, const std::string& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != EEXIST) {
    return false;
  }
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  return true;
}

// A name beside `path` that no other writer uses: the process and a count.
std::string TemporaryName(const std::string& folder, const std::string& name) {
  static std::atomic<unsigned long> counter{0};
  return folder + "." + name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

Problem WriteOutput(const std::string& path, const std::vector<std::uint8_t>& data) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string temporary = TemporaryName(folder, name);

  // Where the file system allows, the output is written as an unnamed file
  // that gets its name only once complete: nothing partial can ever be seen,
  // and it costs one entry in the folder rather than a create and a rename.
  const int unnamed = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, gFileMode);
  if (unnamed >= 0) {
    if (!WriteAll(unnamed, data.data(), data.size())) {
      const Problem failure = WriteFailure(path);
      ::close(unnamed);
      return failure;
    }
    const bool linked = LinkInPlace(unnamed, path, temporary);
    const int linkError = errno;
    ::close(unnamed);  // an unnamed file that was never linked goes with it
    if (linked) {
      return {};
    }
    errno = linkError;
    // ENOENT: no /proc to name the file through; write it the plain way.
    if (linkError != ENOENT) {
      return WriteFailure(path);
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return WriteFailure(path);
  }

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return WriteFailure(path);
  }
  Problem failure;
  if (::fchmod(fd, gFileMode) != 0 || !WriteAll(fd, data.data(), data.size())) {
    failure = WriteFailure(path);
  }
  if (::close(fd) != 0 && !failure.Failed()) {
    failure = WriteFailure(path);
  }
  if (!failure.Failed() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = WriteFailure(path);
  }
  if (failure.Failed()) {
    ::unlink(temporary.c_str());
  }
  return failure;
}

Problem WriteStandardOutput(const std::vector<std::uint8_t>& data) {
  if (!WriteAll(STDOUT_FILENO, data.data(), data.size())) {
    return {"cannot write the output", "standard output: " + Errno()};
  }
  return {};
}

}  // namespace spihost
