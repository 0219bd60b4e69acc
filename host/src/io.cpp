#include "host/src/io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "host/src/text.h"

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

// Reads up to `size` bytes; fewer only at the end of the source.
ssize_t ReadUpTo(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Temporary files of outputs being written. The lock is held only for the
// calls that create a name or rename over one, never while data is written.
std::mutex gOutputsLock;
bool gAbandoned = false;
std::set<std::string> gPending;

}  // namespace

void CaptureUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  gFileMode = static_cast<mode_t>(0666 & ~mask);
}

Problem ReadInput(const std::string& path, InputData* data) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {"cannot open the file", Errno()};
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const bool regular = known && S_ISREG(st.st_mode);
  Problem failure;
  data->bytes.clear();
  data->size = 0;
  if (!standardInput && known && S_ISDIR(st.st_mode)) {
    failure = {"cannot open the file", std::strerror(EISDIR)};
  } else {
    // One byte more than is kept tells a source that goes on from one that
    // ends there. A regular file is read in one go, anything else as it comes.
    const std::size_t wanted = kKeptInputBytes + 1;
    std::size_t chunk = 65536;
    if (regular && st.st_size >= 0) {
      chunk = std::min<std::size_t>(wanted, static_cast<std::size_t>(st.st_size) + 1);
    }
    for (;;) {
      const std::size_t have = data->bytes.size();
      const std::size_t next = std::min(chunk, wanted - have);
      data->bytes.resize(have + next);
      const ssize_t n = ReadUpTo(fd, data->bytes.data() + have, next);
      if (n < 0) {
        failure = {errno == EISDIR ? "cannot open the file" : "cannot read the file", Errno()};
        data->bytes.clear();
        break;
      }
      data->bytes.resize(have + static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < next || data->bytes.size() == wanted) break;
      chunk = 65536;
    }
    if (!failure.Failed()) {
      data->size = data->bytes.size();
      if (regular) data->size = std::max<std::uint64_t>(data->size, static_cast<std::uint64_t>(st.st_size));
      if (data->bytes.size() > kKeptInputBytes) {
        data->bytes.resize(kKeptInputBytes);
        if (!regular) {
          failure = {"not an emblem", "it goes on past " + std::to_string(kKeptInputBytes) +
                                          " bytes, far more than an emblem holds (at most 10000); "
                                          "it was not read to its end"};
        }
      }
    }
  }
  if (!standardInput) {
    ::close(fd);
  }
  return failure;
}

namespace {

Problem WriteFailure(const std::string& path) {
  const std::string cause = Errno();
  return {"cannot write the output", Shown(path) + ": " + cause};
}

}  // namespace

Problem CheckOutput(const std::string& path, OutputTarget* target) {
  *target = OutputTarget{};
  target->path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // a new file; a missing folder shows when writing
    return WriteFailure(path);
  }
  if (S_ISLNK(st.st_mode)) {
    // The picture goes to the file the link leads to, which must be a
    // regular file too; the link stays. A link into /proc names an open
    // file of some process (/proc/self/fd/1 is this one's standard output),
    // not a place for a file: it is refused, whatever it leads to.
    std::string link = path;
    for (int depth = 0; depth < 40; ++depth) {
      std::string to(PATH_MAX, '\0');
      const ssize_t n = ::readlink(link.c_str(), to.data(), to.size());
      if (n < 0) break;
      to.resize(static_cast<std::size_t>(n));
      if (to.empty() || to[0] != '/') {
        const auto slash = link.rfind('/');
        to = (slash == std::string::npos ? std::string() : link.substr(0, slash + 1)) + to;
      }
      if (to.rfind("/proc/", 0) == 0 || to == "/proc") {
        return {"cannot write the output", Shown(path) + " is not a regular file (a symbolic link to " + Shown(to) +
                                               "); it was left alone"};
      }
      struct stat next {};
      if (::lstat(to.c_str(), &next) != 0 || !S_ISLNK(next.st_mode)) break;
      link = to;
    }
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        return {"cannot write the output", Shown(path) + " is a symbolic link to nothing; it was left alone"};
      }
      return WriteFailure(path);
    }
    if (!S_ISREG(st.st_mode)) {
      return {"cannot write the output", Shown(path) + " is not a regular file (a symbolic link to " +
                                             KindOf(st.st_mode) + "); it was left alone"};
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return WriteFailure(path);
    target->path = resolved;
    std::free(resolved);
  } else if (!S_ISREG(st.st_mode)) {
    return {"cannot write the output",
            Shown(path) + " is not a regular file (" + KindOf(st.st_mode) + "); it was left alone"};
  }
  // Read-only for everyone, or for this user: refused as cp refuses, and
  // even where the user could replace it (root, or the folder's owner).
  if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target->path.c_str(), W_OK, AT_EACCESS) != 0) {
    return {"cannot write the output", Shown(path) + " is read-only; it was left alone"};
  }
  target->exists = true;
  target->mode = st.st_mode & 0777;
  target->owner = st.st_uid;
  target->group = st.st_gid;
  target->device = st.st_dev;
  target->inode = st.st_ino;
  return {};
}

std::string TemporaryName(const std::string& folder, const std::string& name, std::size_t nameMax) {
  static std::atomic<unsigned long> counter{0};
  const std::string tail = ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // ".", as much of the name as fits, the tail.
  const std::size_t room = nameMax > tail.size() + 1 ? nameMax - tail.size() - 1 : 0;
  return folder + "." + name.substr(0, std::min(room, name.size())) + tail;
}

namespace {

std::size_t NameMax(const std::string& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The new file takes the permission bits (and, for root, the owner) of the
// one it replaces.
bool TakeOver(int fd, const OutputTarget& target) {
  if (!target.exists) return true;
  if (::geteuid() == 0 && ::fchown(fd, target.owner, target.group) != 0) return false;
  return ::fchmod(fd, static_cast<mode_t>(target.mode)) == 0;
}

void Forget(const std::string& temporary) {
  std::lock_guard<std::mutex> hold(gOutputsLock);
  ::unlink(temporary.c_str());
  gPending.erase(temporary);
}

// Gives an unnamed file written through `fd` (O_TMPFILE) the name `path`.
// linkat does not replace a file that exists, so then the file is linked
// under a temporary name first and renamed over the old one.
bool LinkInPlace(int fd, const std::string& path, const std::string& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::lock_guard<std::mutex> hold(gOutputsLock);
  if (gAbandoned) {
    errno = EINTR;
    return false;
  }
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

}  // namespace

Problem WriteOutput(const std::string& requested, const std::vector<std::uint8_t>& data) {
  OutputTarget target;
  if (Problem refused = CheckOutput(requested, &target); refused.Failed()) {
    return refused;
  }
  const std::string& path = target.path;
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string temporary = TemporaryName(folder, name, NameMax(folder));

  // Where the file system allows, the output is written as an unnamed file
  // that gets its name only once complete: nothing partial can ever be seen,
  // and it costs one entry in the folder rather than a create and a rename.
  const int unnamed = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, gFileMode);
  if (unnamed >= 0) {
    if (!TakeOver(unnamed, target) || !WriteAll(unnamed, data.data(), data.size())) {
      const Problem failure = WriteFailure(requested);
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
      return WriteFailure(requested);
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return WriteFailure(requested);
  }

  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(gOutputsLock);
    if (gAbandoned) {
      errno = EINTR;
      return WriteFailure(requested);
    }
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      return WriteFailure(requested);
    }
    gPending.insert(temporary);
  }
  Problem failure;
  if (!TakeOver(fd, target) || (!target.exists && ::fchmod(fd, gFileMode) != 0) ||
      !WriteAll(fd, data.data(), data.size())) {
    failure = WriteFailure(requested);
  }
  if (::close(fd) != 0 && !failure.Failed()) {
    failure = WriteFailure(requested);
  }
  if (!failure.Failed()) {
    std::lock_guard<std::mutex> hold(gOutputsLock);
    if (gAbandoned) {
      errno = EINTR;
      failure = WriteFailure(requested);
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
      failure = WriteFailure(requested);
    } else {
      gPending.erase(temporary);
    }
  }
  if (failure.Failed()) {
    Forget(temporary);
  }
  return failure;
}

Problem WriteStandardOutput(const std::vector<std::uint8_t>& data) {
  if (!WriteAll(STDOUT_FILENO, data.data(), data.size())) {
    return {"cannot write the output", "standard output: " + Errno()};
  }
  return {};
}

void AbandonOutputs() {
  gOutputsLock.lock();  // kept: the process is on its way out
  gAbandoned = true;
  for (const auto& temporary : gPending) {
    ::unlink(temporary.c_str());
  }
  gPending.clear();
}

}  // namespace spihost
