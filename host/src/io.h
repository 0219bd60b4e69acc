// Reading inputs and writing outputs without leaving partial files behind.
#ifndef DADAZAVA_HOST_IO_H
#define DADAZAVA_HOST_IO_H

#include <cstdint>
#include <string>
#include <vector>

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

// What stands at an output's name, checked before anything is written.
struct OutputTarget {
  std::string path;        // where to write: the name, or the regular file a symbolic link leads to
  bool exists = false;
  unsigned mode = 0;       // the permission bits of the file replaced
  unsigned owner = 0;
  unsigned group = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// Refuses a name that holds something other than a regular file (a
// device, a FIFO, a folder, a socket, a symbolic link to one of these or to
// nothing), or a read-only file.
Problem CheckOutput(const std::string& path, OutputTarget* target);

// Writes `data` to a temporary name in the same folder, then renames it to
// `path`, so that `path` holds either the whole output or what it held
// before; the temporary file is removed when anything fails. A file that is
// replaced keeps its permission bits.
Problem WriteOutput(const std::string& path, const std::vector<std::uint8_t>& data);

// Writes `data` to standard output.
Problem WriteStandardOutput(const std::vector<std::uint8_t>& data);

// On an interrupt: removes the temporary files of outputs being written
// and lets no output get its name from then on. It does not return the
// lock it takes, so call it only on the way out of the process.
void AbandonOutputs();

// A temporary name for an output, beside it, within the file system's
// limit on the length of a name (`nameMax` bytes).
std::string TemporaryName(const std::string& folder, const std::string& name, std::size_t nameMax);

// Call once at the start, before any thread writes files: files are
// created with the permissions the user's umask allows.
void CaptureUmask();

}  // namespace spihost

#endif
