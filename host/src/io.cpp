#include "host/src/io.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>

#include "ebm/ebm.h"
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
  int folder = -1;      // the folder of `pending`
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

uid_t User() {
  static const uid_t user = ::geteuid();
  return user;
}

gid_t Group() {
  static const gid_t group = ::getegid();
  return group;
}

Identity IdentityOfStat(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Whether this user may write the file, as a program that writes files in
// place would ask: by the permission bits for the owner and for root (for
// whom an access list changes nothing), else by asking the system.
bool MayWrite(int folder, const std::string& name, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  const uid_t user = User();
  if (user == 0) return true;
  if (user == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0) return true;
  // A file system mounted read-only is no property of the file: writing
  // says so in its own words.
  return errno == EROFS;
}

// Whether two bytes are a zlib stream's header: deflate with a window of
// at most 32 KiB, and a check that holds (78 01, 78 5E, 78 9C, 78 DA, ...).
bool IsZlibHeader(std::uint8_t method, std::uint8_t flags) {
  return (method & 0x0F) == 8 && (method >> 4) <= 7 && (method * 256u + flags) % 31 == 0;
}

// Whether the regular file `expected` at `name` starts with the bytes 78 9C
// (with `anyZlib`, with any zlib header): opened without following a
// link, and read only when it is still that file. The two bytes, when it
// does, go to `head`.
bool StartsLikeAnEmblem(int folder, const std::string& name, const Identity& expected, std::uint64_t size,
                        bool anyZlib = false, std::uint8_t* seen = nullptr) {
  if (size < 2) return false;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  std::uint8_t head[2] = {0, 0};
  const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IdentityOfStat(st) == expected;
  const ssize_t n = same ? ReadUpTo(fd, head, sizeof head) : 0;
  ::close(fd);
  if (seen != nullptr) std::memcpy(seen, head, 2);
  return n == 2 && (anyZlib ? IsZlibHeader(head[0], head[1]) : ebm::HasEmblemSignature(head));
}

// "is an emblem (it starts with the bytes 78 9C)", or for other zlib data
// "is zlib data (it starts with the bytes 78 DA, as an emblem compressed
// at another level would)".
std::string EmblemWords(const std::uint8_t* head) {
  if (ebm::HasEmblemSignature(head)) return "is an emblem (it starts with the bytes 78 9C)";
  char bytes[8];
  std::snprintf(bytes, sizeof bytes, "%02X %02X", head[0], head[1]);
  return std::string("is zlib data (it starts with the bytes ") + bytes +
         ", a zlib stream's header, as an emblem compressed at another level would)";
}

// What a symbolic link at `name` says, for a message.
std::string LinkText(int folder, const std::string& name) {
  char to[PATH_MAX];
  const ssize_t n = ::readlinkat(folder, name.c_str(), to, sizeof to);
  return n < 0 ? std::string() : std::string(to, static_cast<std::size_t>(n));
}

// The one judgement of what stands at an output's name (`st`, looked at
// without following a link), made when the output is planned and again
// for anything else found there as it is named. Empty when it may be
// replaced.
Problem Judge(int folder, const std::string& name, const struct stat& st, const std::string& requested,
              const InputFiles* inputs) {
  if (S_ISLNK(st.st_mode)) {
    // Never followed, never replaced, whoever owns it: what it leads to
    // can change between any look and any write.
    const std::string to = LinkText(folder, name);
    return Refused(requested, "is a symbolic link" + (to.empty() ? std::string() : " (to " + Shown(to) + ")"));
  }
  if (!S_ISREG(st.st_mode)) {
    return Refused(requested, std::string("is not a regular file (") + KindOf(st.st_mode) + ")");
  }
  // Read-only for everyone, or for this user: refused as cp refuses, and
  // even where the user could replace it (root, or the folder's owner).
  if (!MayWrite(folder, name, st)) return Refused(requested, "is read-only");
  if (inputs != nullptr) {
    if (const std::string* input = inputs->Find(IdentityOfStat(st))) {
      return {"clashing output names", "the output " + Shown(requested) + " would replace the input " + Shown(*input)};
    }
  }
  return {};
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

namespace {

// Reads an open source once, keeping its first kKeptInputBytes bytes.
Problem ReadOpened(int fd, bool standardInput, bool mustBeRegular, InputData* data) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const bool regular = known && S_ISREG(st.st_mode);
  if (!standardInput && known && S_ISDIR(st.st_mode)) {
    return {"cannot open the file", std::strerror(EISDIR)};
  }
  if (mustBeRegular && !regular) {
    return {"cannot open the file", std::string("it is no longer a regular file (") + KindOf(st.st_mode) + ")"};
  }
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
      data->bytes.clear();
      return {errno == EISDIR ? "cannot open the file" : "cannot read the file", Errno()};
    }
    data->bytes.resize(have + static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < next || data->bytes.size() == wanted) break;
    chunk = 65536;
  }
  data->size = data->bytes.size();
  if (regular) data->size = std::max<std::uint64_t>(data->size, static_cast<std::uint64_t>(st.st_size));
  if (data->bytes.size() > kKeptInputBytes) {
    data->bytes.resize(kKeptInputBytes);
    if (!regular) {
      return {"not an emblem", "it goes on past " + std::to_string(kKeptInputBytes) +
                                   " bytes, far more than an emblem holds (at most " +
                                   std::to_string(ebm::kEmblemWindow) + "); it was not read to its end"};
    }
  }
  return {};
}

}  // namespace

Problem ReadInput(const std::string& path, InputData* data) {
  const bool standardInput = path == "-";
  data->bytes.clear();
  data->size = 0;
  if (standardInput && gInputClosed) {
    return {"cannot read the file", "standard input is closed"};
  }
  FolderFailure why;
  const int fd = standardInput ? STDIN_FILENO : OpenNamedFile(path, O_RDONLY | O_NOCTTY, &why);
  if (fd < 0) {
    return {"cannot open the file", why.Text()};
  }
  const Problem failure = ReadOpened(fd, standardInput, false, data);
  if (!standardInput) ::close(fd);
  return failure;
}

Problem ReadInputAt(int folder, const std::string& name, bool follow, InputData* data) {
  data->bytes.clear();
  data->size = 0;
  // Not blocking on a FIFO put in the place of a file that was listed.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  FolderFailure why;
  const int fd = follow ? OpenThroughLinks(folder, name, kFlags, "", &why)
                        : ::openat(folder, name.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0) {
    if (follow) return {"cannot open the file", why.Text()};
    if (errno == ELOOP) {
      return {"cannot open the file", "it was replaced by a symbolic link after the folder was listed; it is not followed"};
    }
    return {"cannot open the file", Errno()};
  }
  const Problem failure = ReadOpened(fd, false, true, data);
  ::close(fd);
  return failure;
}

// ------------------------------------------------------------ outputs

bool IdentityOf(const std::string& path, Identity* identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *identity = IdentityOfStat(st);
  return true;
}

const std::string* InputFiles::Find(const Identity& file) const {
  std::call_once(once_, [this] { files_ = list_(); });
  const auto at = files_.find(file);
  return at == files_.end() ? nullptr : &at->second;
}

bool IdentityAt(int folder, const std::string& name, bool follow, Identity* identity) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  *identity = IdentityOfStat(st);
  return true;
}

Folder OutputFolder::Open(FolderFailure* why) const {
  if (node == nullptr) {
    if (why != nullptr) *why = failure;
    errno = failure.error;
    return nullptr;
  }
  return OpenAgain(node, why);
}

std::shared_ptr<OutputFolder> OutputFolders::Describe(const Folder& ref, const std::string& path) {
  auto f = std::make_shared<OutputFolder>();
  f->node = ref ? ref->node : nullptr;
  f->path = path;
  struct stat st {};
  if (ref && ::fstat(ref->fd, &st) == 0) {
    f->known = true;
    f->identity = IdentityOfStat(st);
    f->setGroup = (st.st_mode & S_ISGID) != 0;
    f->group = st.st_gid;
    f->foldsCase = FoldsCase(ref->fd);
    const long nameMax = ::fpathconf(ref->fd, _PC_NAME_MAX);
    f->nameMax = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
  } else if (ref) {
    f->failure = {errno, {}};
    f->node = nullptr;
  }
  return f;
}

std::shared_ptr<const OutputFolder> OutputFolders::Look(const std::string& folder, bool pinned) {
  if (const auto at = byPath_.find(folder); at != byPath_.end()) return at->second;
  FolderFailure failure;
  const Folder ref = OpenFolderPath(folder, false, nullptr, &failure, pinned);
  auto f = Describe(ref, folder);
  if (!ref) f->failure = failure;
  byPath_.emplace(folder, f);
  return f;
}

std::shared_ptr<const OutputFolder> OutputFolders::Adopt(const FolderNode* node, bool madeHere) {
  if (const auto at = byNode_.find(node); at != byNode_.end()) return at->second;
  FolderFailure failure;
  const Folder ref = OpenAgain(node, &failure);
  auto f = Describe(ref, PathOf(node));
  if (!ref) f->failure = failure;
  f->madeHere = madeHere && f->known;
  byNode_.emplace(node, f);
  return f;
}

bool OutputKey::operator<(const OutputKey& o) const {
  return std::tie(kind, identity, name) < std::tie(o.kind, o.identity, o.name);
}

OutputKey KeyOf(const OutputTarget& target) {
  if (target.exists) return {0, target.file, {}};
  if (target.folder && target.folder->known) {
    return {1, target.folder->identity, target.folder->foldsCase ? Folded(target.name) : target.name};
  }
  return {2, {}, target.requested};
}

OutputTarget NewOutput(const std::shared_ptr<const OutputFolder>& folder, const std::string& name,
                       const std::string& requested) {
  OutputTarget target;
  target.requested = requested;
  target.name = name;
  target.folder = folder;
  return target;
}

Problem CheckOutput(const std::shared_ptr<const OutputFolder>& folder, const std::string& name,
                    const std::string& requested, OutputTarget* target) {
  *target = NewOutput(folder, name, requested);
  if (!folder->known) {
    return {"cannot write the output", Shown(requested) + ": " + folder->failure.Text()};
  }
  FolderFailure failure;
  const Folder open = folder->Open(&failure);
  if (!open) return {"cannot write the output", Shown(requested) + ": " + failure.Text()};
  // One look, through a descriptor of the name itself (a link is not
  // followed): the type, owner and mode checked are those of the file that
  // is replaced, and it is replaced only if it is still that file.
  const int fd = ::openat(open->fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};  // a new file
    return WriteFailureOf(requested);
  }
  struct stat st {};
  const bool seen = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!seen) return WriteFailureOf(requested);
  if (Problem refused = Judge(open->fd, name, st, requested, nullptr); refused.Failed()) return refused;
  target->exists = true;
  target->mode = st.st_mode & 0777;
  target->owner = st.st_uid;
  target->group = st.st_gid;
  target->file = IdentityOfStat(st);
  target->size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::string EmblemInTheWay(const OutputTarget& target) {
  if (!target.exists) return {};
  const Folder open = target.folder->Open(nullptr);
  std::uint8_t head[2] = {0, 0};
  if (!open || !StartsLikeAnEmblem(open->fd, target.name, target.file, target.size, target.anyZlib, head)) return {};
  return EmblemWords(head);
}

bool ReplacesAnEmblem(const OutputTarget& target) { return !EmblemInTheWay(target).empty(); }

std::string TemporaryName(const std::string& folder, const std::string& name, std::size_t nameMax) {
  // Sixteen random letters: nobody can make the name in advance to stop a
  // conversion, or guess it to meddle with one.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[16];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof random) {
    // No random source: the clock and a counter, still far from a pattern.
    static std::atomic<unsigned long> counter{0};
    std::uint64_t mix = static_cast<std::uint64_t>(::time(nullptr)) * 6364136223846793005ULL ^
                        (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter++;
    for (auto& b : random) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string tail = ".part-";
  for (const unsigned char b : random) tail += kLetters[b % 36];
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

Problem OutputFile::Open(const OutputTarget& target, const InputFiles* inputs) {
  target_ = &target;
  inputs_ = inputs;
  if (!target.folder || !target.folder->known) {
    errno = target.folder ? target.folder->failure.error : ENOENT;
    return WriteFailure();
  }
  // The folder stays open while this output is written and named.
  FolderFailure failure;
  folder_ = target.folder->Open(&failure);
  if (!folder_) return {"cannot write the output", Shown(target.requested) + ": " + failure.Text()};
  const int folder = folder_->fd;
  const mode_t mode = target.exists ? static_cast<mode_t>(target.mode) : gFileMode;
  Slot& slot = MySlot();

  if (target.folder->madeHere && !target.exists) {
    // Nothing stood in this folder when this run made it: the output is
    // made under its own name and removed if it is not completed.
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.abandoned) {
      errno = EINTR;
      return WriteFailure();
    }
    fd_ = ::openat(folder, target.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
      if (errno != EEXIST) return WriteFailure();
      // Someone else put something there: the ordinary way, with its checks.
    } else {
      slot.folder = folder;
      slot.pending = target.name;
      way_ = Way::kDirect;
      return {};
    }
  }

  // Where the file system allows, the output is written as an unnamed file
  // that gets its name only once complete: nothing partial can ever be seen.
  if (UnnamedFilesCanBeNamed()) {
    fd_ = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      way_ = Way::kUnnamed;
      struct stat st {};
      if (::fstat(fd_, &st) == 0) ours_ = IdentityOfStat(st);
      if (!TakeOver(fd_, target, mode)) return WriteFailure();
      return {};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return WriteFailure();
  }

  // Else under a temporary name beside it, renamed once complete.
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.abandoned) {
      errno = EINTR;
      return WriteFailure();
    }
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
      temporary_ = TemporaryName("", target.name, target.folder->nameMax);
      fd_ = ::openat(folder, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd_ < 0 && errno != EEXIST) return WriteFailure();
    }
    if (fd_ < 0) {
      return {"cannot write the output", "cannot make a temporary file beside " + Shown(target_->requested) + ": " +
                                             Shown(target.folder->path + temporary_) + " is in the way"};
    }
    slot.folder = folder;
    slot.pending = temporary_;
    way_ = Way::kTemporary;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) ours_ = IdentityOfStat(st);
  }
  if (!TakeOver(fd_, target, mode)) return WriteFailure();
  return {};
}

// Gives the complete file at `temporary` the output's name: as a new name
// when nothing stood there, else in the place of what stands there. Called
// with the worker's slot locked.
Problem OutputFile::Place(const std::string& temporary, bool replacing) {
  const int folder = folder_->fd;
  const char* name = target_->name.c_str();
  if (!replacing) {
    if (::renameat2(folder, temporary.c_str(), folder, name, RENAME_NOREPLACE) == 0) return {};
    if (errno == EINVAL) {
      // A file system without that kind of rename: a hard link never
      // replaces anything either.
      if (::linkat(folder, temporary.c_str(), folder, name, 0) == 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return {};
      }
    }
    if (errno != EEXIST) return WriteFailure();
    // Something appeared at the name since it was looked at: judged as
    // anything found there is.
  }
  return Replace(temporary);
}

// Puts the file at `temporary` in the place of what stands at the name,
// in one exchange, and then looks at what it replaced: when that is not
// the file that was checked, and would not pass the same checks (a link,
// a device, a read-only file, an input, an emblem), it is put back.
Problem OutputFile::Replace(const std::string& temporary) {
  const int folder = folder_->fd;
  const char* name = target_->name.c_str();
  const std::string& requested = target_->requested;
  struct stat old {};
  if (::renameat2(folder, temporary.c_str(), folder, name, RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) {
      // What stood there went away: the name is new after all.
      if (::renameat2(folder, temporary.c_str(), folder, name, RENAME_NOREPLACE) == 0) return {};
      return WriteFailure();
    }
    if (errno != EINVAL) return WriteFailure();
    // A file system that cannot exchange two names: a look just before the
    // rename is the best it allows.
    if (::fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0) {
      const bool same = target_->exists && IdentityOfStat(old) == target_->file;
      if (!same) {
        if (Problem refused = Judge(folder, target_->name, old, requested, inputs_); refused.Failed()) {
          return refused;
        }
        if (StartsLikeAnEmblem(folder, target_->name, IdentityOfStat(old), static_cast<std::uint64_t>(old.st_size),
                               target_->anyZlib)) {
          return Refused(requested, "became an emblem while it was written");
        }
      }
      if (inputs_ != nullptr && inputs_->Find(IdentityOfStat(old)) != nullptr) {
        return Judge(folder, target_->name, old, requested, inputs_);
      }
    }
    if (::renameat(folder, temporary.c_str(), folder, name) != 0) return WriteFailure();
    return {};
  }
  // The old file now stands at the temporary name.
  Problem refused;
  if (::fstatat(folder, temporary.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    refused = WriteFailure();
  } else {
    const Identity replaced = IdentityOfStat(old);
    const bool same = target_->exists && replaced == target_->file;
    if (inputs_ != nullptr && inputs_->Find(replaced) != nullptr) {
      refused = Judge(folder, temporary, old, requested, inputs_);
    } else if (!same) {
      refused = Judge(folder, temporary, old, requested, inputs_);
      std::uint8_t head[2] = {0, 0};
      if (!refused.Failed() && StartsLikeAnEmblem(folder, temporary, replaced, static_cast<std::uint64_t>(old.st_size),
                                                  target_->anyZlib, head)) {
        refused = Refused(requested, EmblemWords(head));
      }
    }
  }
  if (refused.Failed()) {
    // Put back as it was; the new file goes.
    if (::renameat2(folder, temporary.c_str(), folder, name, RENAME_EXCHANGE) != 0 && errno == ENOENT) {
      ::renameat2(folder, temporary.c_str(), folder, name, RENAME_NOREPLACE);
    }
    return refused;
  }
  if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) return WriteFailure();
  return {};
}

// Removes the temporary name only while it still holds the new file: after
// a failed exchange it may hold what stood at the output's name.
void OutputFile::RemoveOurs(int folder, const std::string& temporary) const {
  struct stat st {};
  if (::fstatat(folder, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOfStat(st) == ours_) {
    ::unlinkat(folder, temporary.c_str(), 0);
  }
}

Problem OutputFile::Commit() {
  Slot& slot = MySlot();
  const int folder = folder_ ? folder_->fd : -1;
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
      if (way_ == Way::kTemporary) {
        Problem placed = Place(temporary_, target_->exists);
        if (placed.Failed()) {
          RemoveOurs(folder, temporary_);
          slot.pending.clear();
          way_ = Way::kNone;
          return placed;
        }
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
      Problem placed;
      // linkat never replaces a file, nor follows a link at its new name.
      if (!target_->exists && ::linkat(AT_FDCWD, self, folder, target_->name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // named
      } else if (!target_->exists && errno != EEXIST) {
        placed = WriteFailure();
      } else {
        // Named at a temporary name first, then put in the place of the old.
        std::string temporary;
        bool linked = false;
        for (int attempt = 0; attempt < 8 && !linked; ++attempt) {
          temporary = TemporaryName("", target_->name, target_->folder->nameMax);
          linked = ::linkat(AT_FDCWD, self, folder, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
          if (!linked && errno != EEXIST) break;
        }
        if (!linked) {
          placed = errno == EEXIST ? Problem{"cannot write the output", "cannot name a temporary file beside " +
                                                                           Shown(target_->requested) + ": " +
                                                                           Shown(target_->folder->path + temporary) +
                                                                           " is in the way"}
                                   : WriteFailure();
        } else {
          slot.folder = folder;
          slot.pending = temporary;
          placed = Replace(temporary);
          if (placed.Failed()) RemoveOurs(folder, temporary);
          slot.pending.clear();
        }
      }
      way_ = Way::kNone;
      ::close(fd_);
      fd_ = -1;
      return placed;
    }
  }
  return {};
}

Problem WriteWholeOutput(const OutputTarget& target, const void* data, std::size_t size, const InputFiles* inputs) {
  OutputFile file;
  if (Problem refused = file.Open(target, inputs); refused.Failed()) return refused;
  std::vector<std::uint8_t> buffer;
  Sink sink(file.fd(), &buffer);
  sink.PutInPlace(data, size);
  if (!sink.Finish()) return file.WriteFailure();
  return file.Commit();
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (way_ == Way::kDirect || way_ == Way::kTemporary) {
    Slot& slot = MySlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    if (!slot.pending.empty()) {
      ::unlinkat(slot.folder, slot.pending.c_str(), 0);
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
    if (!slot->pending.empty()) ::unlinkat(slot->folder, slot->pending.c_str(), 0);
    slot->pending.clear();
    slot->abandoned = true;
  }
}

}  // namespace spihost
