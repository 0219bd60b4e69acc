#include "host/src/folders.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

#include "host/src/text.h"

namespace spihost {

struct FolderNode {
  const FolderNode* parent = nullptr;  // null for a folder the user named
  std::string name;                    // in its parent; for a folder the user named, the path as given
  Identity identity;
  bool pinned = false;
  std::weak_ptr<const FolderRef> open;  // under the cache's lock
};

namespace {

// Folders kept open beside those in use: enough for a walk to go down and
// back up a tree without opening a folder's parents again, and few enough
// for any limit on open files.
constexpr std::size_t kKeptOpen = 16;

// Every node, and the folders kept open. Never destroyed: a signal may end
// the process while a worker holds a folder.
struct Cache {
  std::mutex lock;
  std::deque<FolderNode> nodes;
  std::list<Folder> recent;   // most recently used first, at most kKeptOpen
  std::vector<Folder> pinned;
};

Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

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

bool Fail(FolderFailure* failure, int error, std::string detail = {}) {
  if (failure != nullptr) *failure = {error, std::move(detail)};
  errno = error;
  return false;
}

Identity IdentityOfStat(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

long OpenAt2(int folder, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, folder, path, &how, sizeof how);
}

// What a symbolic link of /proc is: most of them are magic links (an open
// file's /proc/self/fd/N, a process's cwd and root), which stand for an
// object and not for a path, so that their text (such as "/tmp/d
// (deleted)", or "/" for another mount namespace's root) leads elsewhere;
// a few (/proc/self) are ordinary links. The kernel tells them apart
// where it has openat2; elsewhere every link of /proc is refused.
enum class ProcLink { kNone, kOrdinary, kMagic, kUntold };

// Whether the kernel has openat2 and lets this process call it (a sandbox
// may refuse it with EPERM, or say ENOSYS): asked once.
bool HaveOpenat2() {
  static const bool have = [] {
    const long fd = OpenAt2(AT_FDCWD, "/", O_PATH | O_CLOEXEC, RESOLVE_NO_MAGICLINKS);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return have;
}

ProcLink KindOfLink(int folder, const std::string& name, int link) {
  struct statfs fs {};
  if (::fstatfs(link, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != PROC_SUPER_MAGIC) return ProcLink::kNone;
  if (!HaveOpenat2()) return ProcLink::kUntold;
  const long fd = OpenAt2(folder, name.c_str(), O_PATH | O_CLOEXEC, RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return ProcLink::kOrdinary;
  }
  // Only a magic link gives ELOOP for one step; any other failure is the
  // link's target's, which walking its text meets again.
  return errno == ELOOP ? ProcLink::kMagic : ProcLink::kOrdinary;
}

constexpr const char kMagicWords[] =
    " is a magic link of /proc (it stands for an open file or a process's folder, not for a path); it is not followed";
constexpr const char kUntoldWords[] =
    " is a link of the /proc file system, and without openat2 this system cannot tell a magic link (which stands for "
    "an open file or a process's folder, not for a path) from another; it is not followed";

// Walks `path` from the folder `start` (absolute paths from "/"), one step
// at a time, never letting the kernel follow a link: a link is read and
// its text walked in its place, and only when it passes the rules (with
// `ownerRule`, it belongs to the user or to root; never a magic link of
// /proc). `toFile`: the last step is opened with `flags` and that
// descriptor returned; else the folder the path names, as an O_PATH
// descriptor. `make` makes missing folders on the way.
int WalkPath(int start, const std::string& path, const std::string& shown, bool ownerRule, bool make, bool toFile,
             int flags, bool* madeLast, FolderFailure* failure) {
  if (madeLast != nullptr) *madeLast = false;
  std::deque<std::string> steps;
  Split(path, &steps, false);
  const bool absolute = !path.empty() && path[0] == '/';
  int current = absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                         : ::openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return Fail(failure, errno), -1;
  std::string walked = absolute ? "/" : shown;  // the steps taken, for messages
  int links = 0;
  bool made = false;
  auto failed = [&](int error, std::string detail = {}) {
    if (current >= 0) ::close(current);
    Fail(failure, error, std::move(detail));
    return -1;
  };
  while (!steps.empty()) {
    const std::string step = steps.front();
    steps.pop_front();
    if (toFile && steps.empty()) {
      const int fd = ::openat(current, step.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        ::close(current);
        return fd;
      }
      if (errno != ELOOP) return failed(errno);
      // A link at the end: read below, like any other.
    }
    bool madeNow = false;
    int next = ::openat(current, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(current, step.c_str(), 0777) == 0) {
        madeNow = true;
      } else if (errno != EEXIST) {
        return failed(errno);
      }
      next = ::openat(current, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return failed(errno);
    struct stat st {};
    if (::fstat(next, &st) != 0) {
      const int error = errno;
      ::close(next);
      return failed(error);
    }
    if (S_ISLNK(st.st_mode)) {
      // Followed only when it is this user's own or root's: another user
      // could point it anywhere, and change where it points at any time.
      if (ownerRule && st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(next);
        return failed(ELOOP, Shown(walked + step) + " is a symbolic link that another user owns (uid " +
                                 std::to_string(st.st_uid) + "); it is not followed");
      }
      const ProcLink kind = KindOfLink(current, step, next);
      if (kind == ProcLink::kMagic || kind == ProcLink::kUntold) {
        ::close(next);
        return failed(ELOOP, Shown(walked + step) + (kind == ProcLink::kMagic ? kMagicWords : kUntoldWords));
      }
      char to[PATH_MAX];
      const ssize_t n = ::readlinkat(next, "", to, sizeof to - 1);
      ::close(next);
      if (n < 0 || ++links > 40) return failed(n < 0 ? errno : ELOOP);
      const std::string target(to, static_cast<std::size_t>(n));
      Split(target, &steps, true);
      if (!target.empty() && target[0] == '/') {
        ::close(current);
        current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (current < 0) return failed(errno);
        walked = "/";
      }
      if (toFile && steps.empty()) return failed(EISDIR);  // a link to "/"
      continue;
    }
    if (toFile && steps.empty()) {
      ::close(next);
      return failed(ELOOP);  // O_NOFOLLOW refused what is no link
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(next);
      return failed(ENOTDIR);
    }
    ::close(current);
    current = next;
    made = madeNow;
    walked += step + "/";
  }
  if (toFile) return failed(EISDIR);
  if (madeLast != nullptr) *madeLast = made;
  return current;
}

// Keeps a folder open for a while (or, pinned, for good). Called with the
// cache locked.
void Keep(Cache& cache, const Folder& folder) {
  FolderNode* node = const_cast<FolderNode*>(folder->node);
  node->open = folder;
  if (node->pinned) {
    cache.pinned.push_back(folder);
    return;
  }
  cache.recent.push_front(folder);
  if (cache.recent.size() > kKeptOpen) cache.recent.pop_back();
}

void Touch(Cache& cache, const Folder& folder) {
  const auto at = std::find(cache.recent.begin(), cache.recent.end(), folder);
  if (at != cache.recent.end()) cache.recent.splice(cache.recent.begin(), cache.recent, at);
}

// A new node for a folder just opened as `fd`, kept open.
Folder Adopt(int fd, const FolderNode* parent, const std::string& name, bool pinned, FolderFailure* failure) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Fail(failure, errno);
    ::close(fd);
    return nullptr;
  }
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.nodes.emplace_back();
  FolderNode& node = cache.nodes.back();
  node.parent = parent;
  node.name = name;
  node.identity = IdentityOfStat(st);
  node.pinned = pinned;
  Folder folder = std::make_shared<const FolderRef>(fd, &node);
  Keep(cache, folder);
  return folder;
}

// The folder the user named, opened by its path: an O_RDONLY descriptor.
int OpenPath(const std::string& path, bool make, bool* madeLast, FolderFailure* failure) {
  const int at = WalkPath(AT_FDCWD, path, "", true, make, false, 0, madeLast, failure);
  if (at < 0) return -1;
  const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  ::close(at);
  if (fd < 0) Fail(failure, error);
  return fd;
}

std::string Replaced(const FolderNode* node) {
  return Shown(PathOf(node)) + " was replaced after it was first opened (renamed, or another put in its place); it is "
                               "not used";
}

}  // namespace

FolderRef::~FolderRef() {
  if (fd >= 0) ::close(fd);
}

std::string FolderFailure::Text() const { return detail.empty() ? std::string(std::strerror(error)) : detail; }

std::string PathOf(const FolderNode* node) {
  std::vector<const FolderNode*> chain;
  for (const FolderNode* n = node; n != nullptr; n = n->parent) chain.push_back(n);
  std::string path = chain.back()->name;
  if (!path.empty() && path.back() != '/') path += '/';
  for (auto at = chain.rbegin() + 1; at != chain.rend(); ++at) path += (*at)->name + "/";
  return path;
}

const FolderNode* ParentOf(const FolderNode* node) { return node->parent; }
const std::string& NameOf(const FolderNode* node) { return node->name; }
Identity IdentityOf(const FolderNode* node) { return node->identity; }

Folder OpenFolderPath(const std::string& path, bool make, bool* madeLast, FolderFailure* failure, bool pinned) {
  bool made = false;
  const int fd = OpenPath(path, make, &made, failure);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (madeLast != nullptr) *madeLast = made && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  return Adopt(fd, nullptr, path, pinned, failure);
}

Folder OpenSubfolder(const Folder& parent, const std::string& name, bool make, bool* made, FolderFailure* failure) {
  if (made != nullptr) *made = false;
  bool madeNow = false;
  if (make) {
    if (::mkdirat(parent->fd, name.c_str(), 0777) == 0) {
      madeNow = true;
    } else if (errno != EEXIST) {
      Fail(failure, errno);
      return nullptr;
    }
  }
  const int fd = ::openat(parent->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      Fail(failure, ELOOP, Shown(PathOf(parent->node) + name) + " is a symbolic link; it is not followed");
      return nullptr;
    }
    Fail(failure, error);
    return nullptr;
  }
  struct stat st {};
  if (made != nullptr) *made = madeNow && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  return Adopt(fd, parent->node, name, false, failure);
}

Folder OpenAgain(const FolderNode* node, FolderFailure* failure) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  // The nearest folder on the way up that is still open; the others are
  // opened again from it, downwards, one step each.
  std::vector<const FolderNode*> closed;
  Folder base;
  for (const FolderNode* n = node; n != nullptr; n = n->parent) {
    base = n->open.lock();
    if (base) break;
    closed.push_back(n);
  }
  if (base) {
    Touch(cache, base);
  } else {
    const FolderNode* top = closed.back();
    closed.pop_back();
    FolderFailure why;
    const int fd = OpenPath(top->name, false, nullptr, &why);
    if (fd < 0) {
      Fail(failure, why.error, Shown(PathOf(top)) + ": " + why.Text());
      return nullptr;
    }
    base = std::make_shared<const FolderRef>(fd, top);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(IdentityOfStat(st) == top->identity)) {
      Fail(failure, ESTALE, Replaced(top));
      return nullptr;
    }
    Keep(cache, base);
  }
  for (auto at = closed.rbegin(); at != closed.rend(); ++at) {
    const FolderNode* n = *at;
    const int fd = ::openat(base->fd, n->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      Fail(failure, error, error == ENOENT || error == ELOOP || error == ENOTDIR ? Replaced(n) : std::string());
      return nullptr;
    }
    Folder next = std::make_shared<const FolderRef>(fd, n);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(IdentityOfStat(st) == n->identity)) {
      Fail(failure, ESTALE, Replaced(n));
      return nullptr;
    }
    Keep(cache, next);
    base = std::move(next);
  }
  return base;
}

int OpenThroughLinks(int folder, const std::string& path, int flags, const std::string& shown, FolderFailure* failure) {
  return WalkPath(folder, path, shown, true, false, true, flags, nullptr, failure);
}

int OpenNamedFile(const std::string& path, int flags, FolderFailure* failure) {
  if (!HaveOpenat2()) return WalkPath(AT_FDCWD, path, "", false, false, true, flags, nullptr, failure);
  const long fd = OpenAt2(AT_FDCWD, path.c_str(), static_cast<std::uint64_t>(flags | O_CLOEXEC), RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) return static_cast<int>(fd);
  const int error = errno;
  if (error == ELOOP) {
    // A loop of links, or a magic link on the way: only the second opens
    // when magic links may be followed.
    const long probe = OpenAt2(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(static_cast<int>(probe));
      Fail(failure, ELOOP,
           "the path goes through a magic link of /proc (such as /proc/self/fd/N or /dev/fd/N, which stand for an open "
           "file, or /proc/PID/root, a process's folder), not through a path; it is not followed");
      return -1;
    }
  }
  Fail(failure, error);
  return -1;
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
