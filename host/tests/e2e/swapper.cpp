// A second process renaming names under spihost's feet: swaps two names
// (files, folders or symbolic links) in one atomic exchange, over and over,
// until it is killed. The end-to-end race tests run it beside spihost,
// as the test's user or as another one.
#include <fcntl.h>
#include <sched.h>
#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME OTHER\n", argv[0]);
    return 2;
  }
  // Ready: the first exchange is made before the test goes on.
  bool first = true;
  for (;;) {
    if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
      std::fprintf(stderr, "swapper: %s, %s: %s\n", argv[1], argv[2], std::strerror(errno));
      return 1;
    }
    if (first) {
      first = false;
      std::fprintf(stdout, "ready\n");
      std::fflush(stdout);
    }
    ::sched_yield();
  }
}
