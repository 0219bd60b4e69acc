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
// this point can never change a result.
constexpr std::size_t kKeptInputBytes = std::size_t{1} << 20;

// Reads a file ("-" is standard input, read to its end), keeping its first
// kKeptInputBytes bytes.
Problem ReadInput(const std::string& path, std::vector<std::uint8_t>* data);

// Writes `data` to a temporary name in the same folder, then renames it to
// `path`, so that `path` holds either the whole output or what it held
// before; the temporary file is removed when anything fails.
Problem WriteOutput(const std::string& path, const std::vector<std::uint8_t>& data);

// Writes `data` to standard output.
Problem WriteStandardOutput(const std::vector<std::uint8_t>& data);

// Call once at the start, before any thread writes files: files are
// created with the permissions the user's umask allows.
void CaptureUmask();

}  // namespace spihost

#endif
