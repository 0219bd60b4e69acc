// The worker threads of a batch.
#ifndef DADAZAVA_HOST_WORKERS_H
#define DADAZAVA_HOST_WORKERS_H

#include <functional>

namespace spihost {

// Runs `work` on `count` threads, this one among them, and returns when
// every one has returned. A thread that the system will not start (its
// limit on processes, or no memory for a stack) lowers the count, down to
// this thread alone, with one line on standard error: the batch goes on
// with the threads it has.
void RunOnThreads(unsigned count, const std::function<void()>& work);

}  // namespace spihost

#endif
