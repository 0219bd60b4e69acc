// Files for the tests and tools: reading and writing whole files, the
// emblems below a folder, and temporary files.
#ifndef DADAZAVA_TESTS_SUPPORT_FILES_H
#define DADAZAVA_TESTS_SUPPORT_FILES_H

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace fixture {

// The bytes of a file, or none when it cannot be read.
Bytes ReadFileBytes(const std::string& path);
// The file replaced by `bytes`; false when it cannot be written whole.
bool WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
// Every regular *.ebm file at any depth below `dir`, sorted; none when the
// folder cannot be read.
std::vector<std::filesystem::path> EmblemsBelow(const std::filesystem::path& dir);

// A file in a fresh temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& content, const std::string& name = "emblem.ebm");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace fixture

#endif
