/*
 * Starts up to count - 1 extra threads, lets the calling thread do the same work, then joins the
 * pool before returning.
 */
#include "host/src/workers.h"

#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

namespace spihost {

void RunOnThreads(unsigned count, const std::function<void()>& work) {
  std::vector<std::thread> pool;
  // A count of 0 would wrap to a huge reservation when reduced by one.
  pool.reserve(count > 0 ? count - 1 : 0);
  for (unsigned i = 1; i < count; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error& e) {
      const unsigned have = static_cast<unsigned>(pool.size()) + 1;
      std::fprintf(stderr, "spihost: cannot start more than %u of the %u worker threads asked for (%s); going on with %u\n",
                   have, count, e.code().message().c_str(), have);
      break;
    }
  }
  work();
  for (auto& t : pool) t.join();
}

}  // namespace spihost
