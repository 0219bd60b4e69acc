#include "host/src/io.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>

#include "host/src/text.h"

namespace spihost {

namespace {

mode_t gUmask = 022;
mode_t gFileMode = 0644;
bool gInputClosed = false;
bool gOutputClosed = false;

std::string Errno() { return std::strerror(errno); }

// Writes every byte of the pieces, through short writes and interruptions.
bool WriteAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = count == 1 ? ::write(fd, parts[0].iov_base, parts[0].iov_len) : ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts[0].iov_len) {
      left -= parts[0].iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts[0].iov_base = static_cast<std::uint8_t*>(parts[0].iov_base) + left;
      parts[0].iov_len -= left;
    }
  }
  return true;
}

// Reads up to `size` bytes; fewer only at the end of the source. A regular
// file known to hold `known` bytes ends with the first short read past
// them, without a read more that finds nothing.
ssize_t ReadUpTo(int fd, std::uint8_t* data, std::size_t size, std::size_t known = SIZE_MAX) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done >= known && done < size) break;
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

// The outputs being written, so that a signal that ends the process can
// remove them. Each thread has a slot of its own, locked by it alone for
// the calls that create a name or rename over one, so that writers never
// wait on each other; only the way out locks every slot.
struct Slot {
  std::mutex lock;
  std::string pending;  // a name that holds an incomplete output, to remove on the way out
  bool abandoned = false;
};

struct Registry {
  std::mutex lock;
  bool abandoned = false;
  std::vector<Slot*> slots;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: the way out may run during exit
  return *registry;
}

Slot& MySlot() {
  thread_local Slot* slot = nullptr;
  if (slot == nullptr) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    slot = new Slot;
    slot->abandoned = registry.abandoned;
    registry.slots.push_back(slot);
  }
  return *slot;
}

// Whether an unnamed file can be given a name here: linkat names it
// through /proc/self/fd, so /proc must be there. Asked once.
bool UnnamedFilesCanBeNamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folders whose names ignore letter case: a folder marked case-folding
// (ext4, f2fs), or a whole file system that ignores case.
bool FoldsCase(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) return true;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:  // FAT, vfat
    case 0x2011BAB0UL:       // exFAT
    case 0x5346544EUL:       // NTFS
    case 0x482BUL:           // HFS+
    case 0xFF534D42UL:       // CIFS
    case 0xFE534D42UL:       // SMB2
      return true;
    default:
      return false;
  }
}

std::string Folded(const std::string& name) {
  std::string out = name;
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Problem Refused(const std::string& path, const std::string& why) {
  return {"cannot write the output", Shown(path) + " " + why + "; it was left alone"};
}

Problem WriteFailureOf(const std::string& path) {
  const std::string cause = Errno();
  return {"cannot write the output", Shown(path) + ": " + cause};
}

bool OnProc(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == PROC_SUPER_MAGIC;
}

// The folder `folder` really is, every link on the way followed.
bool RealFolder(const std::string& folder, std::string* real) {
  char* resolved = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (resolved == nullptr) return false;
  *real = resolved;
  std::free(resolved);
  return true;
}

// Follows the symbolic link at `path`, link by link, to what it finally
// names. Each link's target is placed in its real folder (every link on the
// way there followed), so that a link into /proc is seen whatever path
// reaches it: /dev/fd/1 and /dev/stdout lead there too.
Problem FollowLink(const std::string& path, std::string* final, struct stat* st) {
  std::string link = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), to.data(), to.size());
    if (n < 0) return WriteFailureOf(path);
    to.resize(static_cast<std::size_t>(n));
    std::string place;
    // A link that lies in /proc (/proc/self/fd/1) names an open file.
    if (depth == 0 && (!RealFolder(FolderOf(link), &place) || OnProc(place))) {
      if (place.empty()) return WriteFailureOf(path);
      return Refused(path, "is not a regular file (a symbolic link to " + Shown(to) + ")");
    }
    const std::string next = !to.empty() && to[0] == '/' ? to : FolderOf(link) + to;
    if (!RealFolder(FolderOf(next), &place)) {
      if (errno == ENOENT || errno == ENOTDIR) return Refused(path, "is a symbolic link to nothing");
      return WriteFailureOf(path);
    }
    if (OnProc(place)) {
      return Refused(path, "is not a regular file (a symbolic link to " + Shown(to) + ")");
    }
    const std::string name = NameOf(next);
    place += (place == "/" ? "" : "/") + (name.empty() ? std::string(".") : name);
    if (::lstat(place.c_str(), st) != 0) {
      if (errno == ENOENT) return Refused(path, "is a symbolic link to nothing");
      return WriteFailureOf(path);
    }
    if (!S_ISLNK(st->st_mode)) {
      *final = place;
      return {};
    }
    link = place;
  }
  errno = ELOOP;
  return WriteFailureOf(path);
}

pid_t Pid() {
  static const pid_t pid = ::getpid();
  return pid;
}

uid_t User() {
  static const uid_t user = ::geteuid();
  return user;
}

gid_t Group() {
  static const gid_t group = ::getegid();
  return group;
}

std::size_t NameMax(const std::string& folder) {
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Whether this user may write the file, as a program that writes files in
// place would ask: by the permission bits for the owner and for root (for
// whom an access list changes nothing), else by asking the system.
bool MayWrite(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  const uid_t user = User();
  if (user == 0) return true;
  if (user == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  // A file system mounted read-only is no property of the file: writing
  // says so in its own words.
  return errno == EROFS;
}

bool StartsLikeAnEmblem(const std::string& path, std::uint64_t size) {
  if (size < 2) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return false;
  std::uint8_t head[2] = {0, 0};
  const ssize_t n = ReadUpTo(fd, head, sizeof head);
  ::close(fd);
  return n == 2 && head[0] == 0x78 && head[1] == 0x9C;
}

}  // namespace

void CaptureUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  gUmask = mask;
  gFileMode = static_cast<mode_t>(0666 & ~mask);
}

// ------------------------------------------------------------ standard streams

bool SecureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
    if (fd == STDIN_FILENO) gInputClosed = true;
    if (fd == STDOUT_FILENO) gOutputClosed = true;
  }
  return true;
}

bool StandardInputClosed() { return gInputClosed; }
bool StandardOutputClosed() { return gOutputClosed; }

Problem WriteStandardOutput(const void* data, std::size_t size) {
  iovec part{const_cast<void*>(data), size};
  if (gOutputClosed) {
    errno = EBADF;
  } else if (size == 0 || WriteAll(STDOUT_FILENO, &part, 1)) {
    return {};
  }
  return {"cannot write the output", "standard output: " + Errno()};
}

// ------------------------------------------------------------ inputs

Problem ReadInput(const std::string& path, InputData* data) {
  const bool standardInput = path == "-";
  data->bytes.clear();
  data->size = 0;
  if (standardInput && gInputClosed) {
    return {"cannot read the file", "standard input is closed"};
  }
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return {"cannot open the file", Errno()};
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const bool regular = known && S_ISREG(st.st_mode);
  Problem failure;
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
      const ssize_t n = ReadUpTo(fd, data->bytes.data() + have, next,
                                 regular && st.st_size >= 0 ? static_cast<std::size_t>(st.st_size) - have : SIZE_MAX);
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

// ------------------------------------------------------------ outputs

bool IdentityOf(const std::string& path, Identity* identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

std::shared_ptr<const OutputFolder> OutputFolders::Look(const std::string& folder) {
  if (const auto at = folders_.find(folder); at != folders_.end()) return at->second;
  auto f = std::make_shared<OutputFolder>();
  f->path = folder;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    f->known = true;
    f->identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    f->setGroup = (st.st_mode & S_ISGID) != 0;
    f->group = st.st_gid;
    f->foldsCase = FoldsCase(fd);
    const long nameMax = ::fpathconf(fd, _PC_NAME_MAX);
    f->nameMax = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
  }
  if (fd >= 0) ::close(fd);
  folders_.emplace(folder, f);
  return f;
}

void OutputFolders::MadeHere(const std::string& folder) {
  Look(folder);
  OutputFolder& f = *folders_.at(folder);
  f.madeHere = f.known;
}

bool OutputKey::operator<(const OutputKey& o) const {
  return std::tie(kind, identity, name) < std::tie(o.kind, o.identity, o.name);
}

OutputKey KeyOf(const OutputTarget& target) {
  if (target.exists) return {0, target.file, {}};
  if (target.folder && target.folder->known) {
    return {1, target.folder->identity, target.folder->foldsCase ? Folded(target.name) : target.name};
  }
  return {2, {}, target.path};
}

OutputTarget NewOutput(const std::string& path, OutputFolders* folders) {
  OutputTarget target;
  target.requested = path;
  target.path = path;
  target.name = NameOf(path);
  target.folder = folders->Look(FolderOf(path));
  return target;
}

Problem CheckOutput(const std::string& path, OutputFolders* folders, OutputTarget* target) {
  *target = NewOutput(path, folders);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // a new file; a missing folder shows when writing
    return WriteFailureOf(path);
  }
  if (S_ISLNK(st.st_mode)) {
    // The picture goes to the file the link leads to, which must be a
    // regular file too; the link stays.
    std::string final;
    if (Problem refused = FollowLink(path, &final, &st); refused.Failed()) return refused;
    if (!S_ISREG(st.st_mode)) {
      return Refused(path, std::string("is not a regular file (a symbolic link to ") + KindOf(st.st_mode) + ")");
    }
    target->path = final;
    target->name = NameOf(final);
    target->folder = folders->Look(FolderOf(final));
  } else if (!S_ISREG(st.st_mode)) {
    return Refused(path, std::string("is not a regular file (") + KindOf(st.st_mode) + ")");
  }
  // Read-only for everyone, or for this user: refused as cp refuses, and
  // even where the user could replace it (root, or the folder's owner).
  if (!MayWrite(target->path, st)) {
    return Refused(path, "is read-only");
  }
  target->exists = true;
  target->mode = st.st_mode & 0777;
  target->owner = st.st_uid;
  target->group = st.st_gid;
  target->file = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  target->size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

bool ReplacesAnEmblem(const OutputTarget& target) {
  return target.exists && StartsLikeAnEmblem(target.path, target.size);
}

std::string TemporaryName(const std::string& folder, const std::string& name, std::size_t nameMax) {
  static std::atomic<unsigned long> counter{0};
  const std::string tail = ".part-" + std::to_string(Pid()) + "-" + std::to_string(counter++);
  // ".", as much of the name as fits, the tail.
  const std::size_t room = nameMax > tail.size() + 1 ? nameMax - tail.size() - 1 : 0;
  return folder + "." + name.substr(0, std::min(room, name.size())) + tail;
}

// ------------------------------------------------------------ sinks

namespace {
constexpr std::size_t kSinkBuffer = std::size_t{256} << 10;
}  // namespace

Sink::Sink(int fd, std::vector<std::uint8_t>* buffer) : fd_(fd), buffer_(*buffer) { buffer_.clear(); }

bool Sink::Drain(const void* extra, std::size_t extraSize) {
  iovec parts[2];
  int count = 0;
  if (!buffer_.empty()) parts[count++] = {buffer_.data(), buffer_.size()};
  if (extraSize > 0) parts[count++] = {const_cast<void*>(extra), extraSize};
  const bool written = count == 0 || WriteAll(fd_, parts, count);
  buffer_.clear();
  if (!written) error_ = errno;
  return written;
}

void Sink::Put(const void* data, std::size_t size) {
  if (error_ != 0) return;
  if (fd_ != kInMemory && buffer_.size() + size > kSinkBuffer) {
    if (size >= kSinkBuffer) {
      Drain(data, size);
      return;
    }
    if (!Drain(nullptr, 0)) return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

void Sink::PutInPlace(const void* data, std::size_t size) {
  if (fd_ == kInMemory) {
    Put(data, size);
  } else if (error_ == 0) {
    Drain(data, size);
  }
}

bool Sink::Finish() {
  if (error_ == 0 && fd_ != kInMemory) Drain(nullptr, 0);
  errno = error_;
  return error_ == 0;
}

// ------------------------------------------------------------ output files

namespace {

// The new file takes the permission bits (and, for root, the owner and
// group) of the one it replaces, where they differ from what it was given.
bool TakeOver(int fd, const OutputTarget& target, mode_t created) {
  if (!target.exists) return true;
  if (User() == 0) {
    const unsigned group = target.folder && target.folder->setGroup ? target.folder->group : Group();
    if ((target.owner != 0 || target.group != group) && ::fchown(fd, target.owner, target.group) != 0) return false;
  }
  if ((created & ~gUmask & 0777) == target.mode) return true;
  return ::fchmod(fd, static_cast<mode_t>(target.mode)) == 0;
}

}  // namespace

Problem OutputFile::WriteFailure() const { return WriteFailureOf(target_->requested); }

Problem OutputFile::Open(const OutputTarget& target) {
  target_ = &target;
  const std::string folder = target.folder ? target.folder->path : FolderOf(target.path);
  const mode_t mode = target.exists ? static_cast<mode_t>(target.mode) : gFileMode;
  Slot& slot = MySlot();

  if (target.folder && target.folder->madeHere && !target.exists) {
    // Nothing stood in this folder when this run made it: the output is
    // made under its own name and removed if it is not completed.
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.abandoned) {
      errno = EINTR;
      return WriteFailure();
    }
    fd_ = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) return WriteFailure();
    slot.pending = target.path;
    way_ = Way::kDirect;
    return {};
  }

  // Where the file system allows, the output is written as an unnamed file
  // that gets its name only once complete: nothing partial can ever be seen.
  if (UnnamedFilesCanBeNamed()) {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      way_ = Way::kUnnamed;
      if (!TakeOver(fd_, target, mode)) return WriteFailure();
      return {};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return WriteFailure();
  }

  // Else under a temporary name beside it, renamed once complete.
  temporary_ = TemporaryName(folder, target.name, target.folder && target.folder->known ? target.folder->nameMax : NameMax(folder));
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.abandoned) {
      errno = EINTR;
      return WriteFailure();
    }
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) return WriteFailure();
    slot.pending = temporary_;
    way_ = Way::kTemporary;
  }
  if (!TakeOver(fd_, target, mode)) return WriteFailure();
  return {};
}

Problem OutputFile::Commit() {
  Slot& slot = MySlot();
  const std::string& path = target_->path;
  switch (way_) {
    case Way::kNone:
      errno = EBADF;
      return WriteFailure();
    case Way::kDirect:
    case Way::kTemporary: {
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) return WriteFailure();
      std::lock_guard<std::mutex> hold(slot.lock);
      if (slot.abandoned) {
        errno = EINTR;
        return WriteFailure();
      }
      if (way_ == Way::kTemporary && ::rename(temporary_.c_str(), path.c_str()) != 0) {
        return WriteFailure();  // the temporary file goes with Discard
      }
      slot.pending.clear();
      way_ = Way::kNone;
      return {};
    }
    case Way::kUnnamed: {
      char self[40];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
      std::lock_guard<std::mutex> hold(slot.lock);
      if (slot.abandoned) {
        errno = EINTR;
        return WriteFailure();
      }
      // linkat does not replace a file that exists, so then the file is
      // linked under a temporary name first and renamed over the old one.
      if (!target_->exists) {
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          way_ = Way::kNone;
          ::close(fd_);
          fd_ = -1;
          return {};
        }
        if (errno != EEXIST) return WriteFailure();
      }
      const std::string folder = target_->folder ? target_->folder->path : FolderOf(path);
      const std::string temporary = TemporaryName(
          folder, target_->name, target_->folder && target_->folder->known ? target_->folder->nameMax : NameMax(folder));
      if (::linkat(AT_FDCWD, self, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) return WriteFailure();
      if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const Problem failure = WriteFailure();
        ::unlink(temporary.c_str());
        return failure;
      }
      way_ = Way::kNone;
      ::close(fd_);
      fd_ = -1;
      return {};
    }
  }
  return {};
}

Problem WriteWholeOutput(const std::string& path, const void* data, std::size_t size, OutputFolders* folders) {
  OutputTarget target;
  if (Problem refused = CheckOutput(path, folders, &target); refused.Failed()) return refused;
  OutputFile file;
  if (Problem refused = file.Open(target); refused.Failed()) return refused;
  std::vector<std::uint8_t> buffer;
  Sink sink(file.fd(), &buffer);
  sink.PutInPlace(data, size);
  if (!sink.Finish()) return file.WriteFailure();
  return file.Commit();
}

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (way_ == Way::kDirect || way_ == Way::kTemporary) {
    Slot& slot = MySlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    if (!slot.pending.empty()) {
      ::unlink(slot.pending.c_str());
      slot.pending.clear();
    }
  }
  way_ = Way::kNone;
}

OutputFile::~OutputFile() { Discard(); }

void AbandonOutputs() {
  Registry& registry = TheRegistry();
  registry.lock.lock();  // kept: the process is on its way out
  registry.abandoned = true;
  for (Slot* slot : registry.slots) {
    slot->lock.lock();  // kept too
    if (!slot->pending.empty()) ::unlink(slot->pending.c_str());
    slot->pending.clear();
    slot->abandoned = true;
  }
}

}  // namespace spihost
