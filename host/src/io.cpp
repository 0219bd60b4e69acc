#include "host/src/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace

void CaptureUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  gFileMode = static_cast<mode_t>(0666 & ~mask);
}

Problem ReadInput(const std::string& path, std::vector<std::uint8_t>* data) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {"cannot open the file", Errno()};
  }
  data->clear();
  std::uint8_t buffer[65536];
  Problem failure;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = {errno == EISDIR ? "cannot open the file" : "cannot read the file", Errno()};
      break;
    }
    if (n == 0) break;
    const std::size_t room = kKeptInputBytes - data->size();
    data->insert(data->end(), buffer, buffer + std::min(room, static_cast<std::size_t>(n)));
    // A file's remainder is of no use; standard input is drained to its end.
    if (!standardInput && data->size() == kKeptInputBytes) break;
  }
  if (!standardInput) {
    ::close(fd);
  }
  return failure;
}

Problem WriteOutput(const std::string& path, const std::vector<std::uint8_t>& data) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "." + name + ".part-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return {"cannot write the output", path + ": " + Errno()};
  }
  Problem failure;
  if (::fchmod(fd, gFileMode) != 0 || !WriteAll(fd, data.data(), data.size())) {
    failure = {"cannot write the output", path + ": " + Errno()};
  }
  if (::close(fd) != 0 && !failure.Failed()) {
    failure = {"cannot write the output", path + ": " + Errno()};
  }
  if (!failure.Failed() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = {"cannot write the output", path + ": " + Errno()};
  }
  if (failure.Failed()) {
    ::unlink(temporary.c_str());
  }
  return failure;
}

Problem WriteStandardOutput(const std::vector<std::uint8_t>& data) {
  if (!WriteAll(STDOUT_FILENO, data.data(), data.size())) {
    return {"cannot write the output", "standard output: " + Errno()};
  }
  return {};
}

}  // namespace spihost
