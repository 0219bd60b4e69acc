// Whole files, the emblems below a folder, and temporary files.
#include "tests/support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fixture {

Bytes ReadFileBytes(const std::string& path) {
  // A block at a time: every test program reads the data sets as it
  // registers its cases, so a byte at a time would cost each of them.
  std::ifstream in(path, std::ios::binary);
  Bytes out;
  char block[4096];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    out.insert(out.end(), block, block + in.gcount());
  }
  return out;
}

bool WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the stream is tested only afterwards and a late
  // write error counts as failure.
  out.close();
  return static_cast<bool>(out);
}

std::vector<std::filesystem::path> EmblemsBelow(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  // With the error code nothing throws for a folder that cannot be opened: the list is empty. A
  // step that fails ends the walk with what was found so far.
  for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".ebm") {
      out.push_back(it->path());
    }
  }
  // Directory order is unspecified; sorting makes it repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

TempFile::TempFile(const Bytes& content, const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dadazava-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  path_ = dir_ + "/" + name;
  if (!WriteFileBytes(path_, content)) {
    throw std::runtime_error("cannot write " + path_);
  }
}

TempFile::~TempFile() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace fixture
