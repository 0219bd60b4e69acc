// Reading inputs and writing outputs without leaving partial files behind.
#ifndef DADAZAVA_HOST_IO_H
#define DADAZAVA_HOST_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/src/folders.h"

namespace spihost {

// Why one input failed: a reason that the summary counts ("not an emblem")
// and the particulars ("it does not start with the bytes 78 9C").
struct Problem {
  std::string reason;
  std::string detail;

  bool Failed() const { return !reason.empty(); }
  std::string Text() const { return detail.empty() ? reason : reason + ": " + detail; }
};

// How much of an input the host keeps. An emblem lies within the first
// 10000 bytes of its source and the module reads no further, so bytes past
// this point can never change a result. A source that is not a regular
// file (standard input, a FIFO, a device) and goes on past this point is
// refused rather than read to its end.
constexpr std::size_t kKeptInputBytes = std::size_t{1} << 20;

// An input's first bytes and its whole length: a regular file's size, or
// for any other source the bytes read.
struct InputData {
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
};

// Reads a file ("-" is standard input) once, keeping its first
// kKeptInputBytes bytes.
Problem ReadInput(const std::string& path, InputData* data);

// ------------------------------------------------------------ standard streams

// Call first in main, before anything opens a file: a standard descriptor
// (0, 1 or 2) that is closed is opened on /dev/null, so that no file opened
// later takes its number (an output given descriptor 2 would receive the
// messages meant for standard error). What was closed is remembered:
// reading a closed standard input and writing to a closed standard output
// fail as they would have. False when a closed descriptor cannot be opened.
bool SecureStandardStreams();
bool StandardOutputClosed();

// Writes all the bytes to standard output. A failure names the cause
// ("No space left on device"; "Bad file descriptor" when it was closed).
Problem WriteStandardOutput(const void* data, std::size_t size);
inline Problem WriteStandardOutput(const std::string& text) { return WriteStandardOutput(text.data(), text.size()); }

// ------------------------------------------------------------ outputs

// The identity of what `path` names, following links; false when it cannot
// be looked at.
bool IdentityOf(const std::string& path, Identity* identity);
// The same for `name` in an open folder; a link is followed only with `follow`.
bool IdentityAt(int folder, const std::string& name, bool follow, Identity* identity);

// The inputs of a run by the files they are, and how messages name them:
// no output ever replaces one of them. Listed when first asked, once, by
// any thread.
class InputFiles {
 public:
  using Lister = std::function<std::map<Identity, std::string>()>;
  explicit InputFiles(Lister list) : list_(std::move(list)) {}
  // How messages name the input that `file` is, or null.
  const std::string* Find(const Identity& file) const;

 private:
  Lister list_;
  mutable std::once_flag once_;
  mutable std::map<Identity, std::string> files_;
};

// Reads `name` in an open folder, as ReadInput does: found in a listing,
// so it must still be a regular file, and a symbolic link is followed only
// with `follow` (the listing showed a link there), and then only as links
// on the way to a folder are (OpenThroughLinks): each link it leads
// through belongs to the user or to root, and none is a magic link.
Problem ReadInputAt(int folder, const std::string& name, bool follow, InputData* data);

// A folder that outputs go to, looked at once for all of them: every
// output in it is looked at, made and named through a descriptor of that
// very folder (OpenAgain), never through its path.
struct OutputFolder {
  const FolderNode* node = nullptr;  // null when it could not be opened
  std::string path;         // as written before a name: "" for the current folder, else ending with '/'
  FolderFailure failure;    // why it could not be opened
  bool known = false;       // it was opened
  Identity identity;
  bool foldsCase = false;   // its names ignore letter case (a case-folding folder or file system)
  bool setGroup = false;    // files made in it take its group
  unsigned group = 0;
  bool madeHere = false;    // spihost made it in this run, so nothing stood in it
  std::size_t nameMax = 255;  // the longest name it takes
  // A descriptor of it for a while: null, with `failure` filled, when it
  // cannot be opened again or is no longer the same folder.
  Folder Open(FolderFailure* failure) const;
};

// Opens each output folder once.
class OutputFolders {
 public:
  // A folder as the user named it (as written before a name: "" or ending
  // with '/'), opened as OpenFolderPath opens it.
  std::shared_ptr<const OutputFolder> Look(const std::string& folder, bool pinned = false);
  // A folder already known: one an input was found in, or one this run made.
  std::shared_ptr<const OutputFolder> Adopt(const FolderNode* node, bool madeHere);

 private:
  std::shared_ptr<OutputFolder> Describe(const Folder& ref, const std::string& path);
  std::unordered_map<std::string, std::shared_ptr<const OutputFolder>> byPath_;
  std::map<const FolderNode*, std::shared_ptr<const OutputFolder>> byNode_;
};

// What stood at an output's name when it was looked at: the name in its
// folder, and the file there, seen through one descriptor opened on the
// name itself (never following a link).
struct OutputTarget {
  std::string requested;    // the output as asked for: messages name it
  std::string name;         // its name in `folder`
  std::shared_ptr<const OutputFolder> folder;
  bool exists = false;
  unsigned mode = 0;        // the permission bits of the file replaced
  unsigned owner = 0;
  unsigned group = 0;
  Identity file;            // of the file replaced
  std::uint64_t size = 0;   // of the file replaced
  bool anyZlib = false;     // no zlib stream of any level is replaced either, not only an emblem
};

// Two outputs with equal keys are one file: by device and inode where it
// exists, else by its folder's device and inode and its name (in any
// letter case where the folder ignores case).
struct OutputKey {
  int kind = 0;             // 0: an existing file; 1: a name in a known folder; 2: a path as written
  Identity identity;
  std::string name;
  bool operator<(const OutputKey& o) const;
};
OutputKey KeyOf(const OutputTarget& target);

// Looks at what stands at `name` in `folder` and fills `target`. Refused,
// and left alone: a symbolic link, whatever it leads to; anything that is
// not a regular file (a device, a FIFO, a folder, a socket); a read-only
// file.
Problem CheckOutput(const std::shared_ptr<const OutputFolder>& folder, const std::string& name,
                    const std::string& requested, OutputTarget* target);
// Whether the file an output would replace is an emblem: it starts with
// the bytes 78 9C, or for a target that refuses any zlib stream, with any
// zlib header (78 01, 78 5E, 78 9C, 78 DA ...: an emblem compressed at
// another level, or other zlib data).
bool ReplacesAnEmblem(const OutputTarget& target);
// The same in words for a message ("is zlib data (it starts with the bytes
// 78 DA, ...)"), or "" when it is not.
std::string EmblemInTheWay(const OutputTarget& target);
// An output in a folder that this run made: nothing can stand there yet.
OutputTarget NewOutput(const std::shared_ptr<const OutputFolder>& folder, const std::string& name,
                       const std::string& requested);

// Bytes on their way to a file: gathered and written in large pieces, or
// handed over in place. After a failure it takes no more, and Finish says so.
class Sink {
 public:
  // For `fd`: every byte is kept in the buffer, which then holds the file.
  static constexpr int kInMemory = -1;
  // `buffer` is kept by the caller and used again for the next sink.
  Sink(int fd, std::vector<std::uint8_t>* buffer);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Put(const void* data, std::size_t size);
  // The bytes gathered so far and these, in one writev, without copying these.
  void PutInPlace(const void* data, std::size_t size);
  // Writes what is gathered; false when any write failed (errno then tells why).
  bool Finish();

 private:
  bool Drain(const void* extra, std::size_t extraSize);

  int fd_;
  std::vector<std::uint8_t>& buffer_;
  int error_ = 0;
};

// One output being written: into a file that gets its name only once it is
// complete (an unnamed file, O_TMPFILE, or a temporary name beside it), or,
// in a folder this run made, created under its name. An output that is not
// committed is removed, and so is one being written when the process is
// interrupted.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `inputs` (kept by the caller) are checked again as the file is named:
  // whatever stands at the name then is replaced only when it is the file
  // that was looked at, or another that passes the same checks.
  Problem Open(const OutputTarget& target, const InputFiles* inputs);
  int fd() const { return fd_; }
  // The cause of a failed write, as a problem to report.
  Problem WriteFailure() const;
  // Gives the complete file its name.
  Problem Commit();

 private:
  enum class Way { kNone, kDirect, kUnnamed, kTemporary };
  void Discard();

  Way way_ = Way::kNone;
  int fd_ = -1;
  Problem Place(const std::string& temporary, bool replacing);
  Problem Replace(const std::string& temporary);
  void RemoveOurs(int folder, const std::string& temporary) const;

  const OutputTarget* target_ = nullptr;
  const InputFiles* inputs_ = nullptr;
  Folder folder_;  // the output's folder, open while the output is written
  std::string temporary_;
  Identity ours_;  // the new file
};

// Writes a whole output held in memory to a target that CheckOutput (or
// NewOutput) filled, as an OutputFile, given its name only when complete.
Problem WriteWholeOutput(const OutputTarget& target, const void* data, std::size_t size, const InputFiles* inputs);

// A path as written, cut before its last name: the folder ("" or ending
// with '/') and the name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// On a signal that ends the process: removes the files of outputs being
// written and lets no output get its name from then on. It does not
// return the locks it takes, so call it only on the way out.
void AbandonOutputs();

// A temporary name for an output, beside it, within the file system's
// limit on the length of a name (`nameMax` bytes): the output's name and
// random letters that nobody can guess.
std::string TemporaryName(const std::string& folder, const std::string& name, std::size_t nameMax);

// Call once at the start, before any thread writes files: files are
// created with the permissions the user's umask allows.
void CaptureUmask();

}  // namespace spihost

#endif
