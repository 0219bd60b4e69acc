/*
 * Walks a path one step at a time, so that each step is checked on the very object it opened. The
 * path becomes a queue of steps, and a symbolic link met on the way puts its own steps at the
 * front. A single name below an open folder takes a shorter way that refuses links. Failure gives
 * a null Folder, with the reason in FolderFailure and errno.
 */
#include "host/src/folders.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "host/src/text.h"

namespace spihost {

namespace {

// The parts of a path between its slashes, "." and empty parts left out.
void Split(const std::string& path, std::deque<std::string>* steps, bool atFront) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string part = path.substr(at, end - at);
    // ".." stays a step, for the kernel to resolve from the folder reached by then: "/a//./b/../c"
    // gives a, b, .., c.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  // The front is for a link's target: with c still to walk, a link to ../x leaves .., x, c.
  if (atFront) {
    steps->insert(steps->begin(), parts.begin(), parts.end());
  } else {
    steps->insert(steps->end(), parts.begin(), parts.end());
  }
}

// Sets errno again, since a caller's clean-up may have changed it; `failure` may be null.
Folder Failed(FolderFailure* failure, int error, std::string detail = {}) {
  if (failure != nullptr) *failure = {error, std::move(detail)};
  errno = error;
  return nullptr;
}

// Asks the open descriptor, as another folder could have taken the name between mkdirat and the
// open.
bool MadeByThisUser(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace

FolderRef::~FolderRef() {
  if (fd >= 0) ::close(fd);
}

std::string FolderFailure::Text() const { return detail.empty() ? std::string(std::strerror(error)) : detail; }

Folder OpenFolderPath(const std::string& path, bool make, bool* madeLast, FolderFailure* failure) {
  if (madeLast != nullptr) *madeLast = false;
  std::string shown = path;
  if (!shown.empty() && shown.back() != '/') shown += '/';
  std::deque<std::string> steps;
  Split(path, &steps, false);
  const bool absolute = !path.empty() && path[0] == '/';
  int current = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return Failed(failure, errno);
  std::string walked = absolute ? "/" : "";  // the steps taken, for messages
  int links = 0;
  bool made = false;
  while (!steps.empty()) {
    const std::string step = steps.front();
    steps.pop_front();
    bool madeNow = false;
    // O_PATH with O_NOFOLLOW opens a link itself, so the type and owner checked below are those of
    // the object then read or entered.
    int next = ::openat(current, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(current, step.c_str(), 0777) == 0) {
        madeNow = true;
      } else if (errno != EEXIST) {
        const int error = errno;
        ::close(current);
        return Failed(failure, error);
      }
      // Also reached on EEXIST, when something else took the name first; madeNow then stays false.
      next = ::openat(current, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int error = errno;
      ::close(current);
      return Failed(failure, error);
    }
    struct stat st {};
    if (::fstat(next, &st) != 0) {
      const int error = errno;
      ::close(next);
      ::close(current);
      return Failed(failure, error);
    }
    if (S_ISLNK(st.st_mode)) {
      // Followed only when it is this user's own or root's: another user
      // could point it anywhere, and change where it points at any time.
      if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(next);
        ::close(current);
        return Failed(failure, ELOOP,
                      Shown(walked + step) + " is a symbolic link that another user owns (uid " +
                          std::to_string(st.st_uid) + "); it is not followed");
      }
      char to[PATH_MAX];
      const ssize_t n = ::readlinkat(next, "", to, sizeof to - 1);
      ::close(next);
      // The 41st link fails with ELOOP, which ends a circle of links.
      if (n < 0 || ++links > 40) {
        const int error = n < 0 ? errno : ELOOP;
        ::close(current);
        return Failed(failure, error);
      }
      const std::string target(to, static_cast<std::size_t>(n));
      Split(target, &steps, true);
      // A relative target goes on from `current`, still the folder that holds the link.
      if (!target.empty() && target[0] == '/') {
        ::close(current);
        current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (current < 0) return Failed(failure, errno);
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(next);
      ::close(current);
      return Failed(failure, ENOTDIR);
    }
    ::close(current);
    current = next;
    // Overwritten at each folder: new/.. may make new, yet ends false because .. was there
    // already.
    made = madeNow;
    walked += step + "/";
  }
  // An O_PATH descriptor cannot list a folder, so it is reopened for reading through ".", without
  // looking up its name again.
  const int fd = ::openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  ::close(current);
  if (fd < 0) return Failed(failure, error);
  if (madeLast != nullptr) *madeLast = made && MadeByThisUser(fd);
  return std::make_shared<const FolderRef>(fd, shown);
}

Folder OpenSubfolder(const Folder& parent, const std::string& name, bool make, bool* made, FolderFailure* failure) {
  if (made != nullptr) *made = false;
  bool madeNow = false;
  if (make) {
    if (::mkdirat(parent->fd, name.c_str(), 0777) == 0) {
      madeNow = true;
    } else if (errno != EEXIST) {
      return Failed(failure, errno);
    }
  }
  // After EEXIST the name may be a file or a link, so this open decides. O_NOFOLLOW guards just
  // the last part of a path, so `name` must hold no slash.
  const int fd = ::openat(parent->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    // The error code alone does not tell a link from a plain file, so the name is looked at again.
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Failed(failure, ELOOP, Shown(parent->path + name) + " is a symbolic link; it is not followed");
    }
    return Failed(failure, error);
  }
  if (made != nullptr) *made = madeNow && MadeByThisUser(fd);
  return std::make_shared<const FolderRef>(fd, parent->path + name + "/");
}

// Each live FolderRef holds a descriptor. If either call fails, the old limit stays and nothing is
// reported.
void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace spihost
