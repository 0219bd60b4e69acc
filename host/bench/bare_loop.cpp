// The floor of a batch conversion, for host/bench/batch.sh: lists a folder,
// reads each emblem in it and creates and writes one output per emblem
// (its own bytes, under the name spihost would give the PNG), with no
// decoding and no encoding. What spihost spends beyond this is its own.
// With --atomic each output is written as spihost writes one that must not
// be seen half written: into a temporary file beside it, then renamed.
//   bare_loop [--atomic] IN_DIR OUT_DIR
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool atomic = argc == 4 && std::strcmp(argv[1], "--atomic") == 0;
  if (argc != 3 && !atomic) {
    std::fprintf(stderr, "usage: bare_loop [--atomic] IN_DIR OUT_DIR\n");
    return 2;
  }
  const std::string in = argv[argc - 2];
  const std::string out = argv[argc - 1];
  std::error_code ignored;
  std::filesystem::create_directories(out, ignored);
  DIR* folder = ::opendir(in.c_str());
  if (folder == nullptr) {
    std::perror(in.c_str());
    return 1;
  }
  std::vector<unsigned char> buffer(1 << 20);
  long done = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".ebm") != 0) continue;
    const int source = ::open((in + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) continue;
    const ssize_t n = ::read(source, buffer.data(), buffer.size());
    ::close(source);
    if (n <= 0) continue;
    const std::string stem = name.substr(0, name.size() - 4) + ".png";
    const std::string target = out + "/" + stem;
    const std::string written = atomic ? out + "/." + stem + ".part" : target;
    const int sink = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (sink < 0) continue;
    const bool whole = ::write(sink, buffer.data(), static_cast<std::size_t>(n)) == n;
    ::close(sink);
    if (whole && (!atomic || ::rename(written.c_str(), target.c_str()) == 0)) ++done;
  }
  ::closedir(folder);
  return done > 0 ? 0 : 1;
}
