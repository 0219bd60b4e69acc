// SIGINT and SIGTERM end spihost at once, wherever it is: blocked reading
// standard input or a FIFO, inside the module, encoding or writing. A
// watcher thread removes the temporary files of outputs being written,
// lets the running command say what was not done, and ends the process
// with 128 + the signal's number (130 for SIGINT, 143 for SIGTERM).
#ifndef DADAZAVA_HOST_INTERRUPT_H
#define DADAZAVA_HOST_INTERRUPT_H

#include <functional>

namespace spihost {

// Call first in main, before any other thread starts.
void StartInterruptWatcher();

// True once SIGINT or SIGTERM has arrived.
bool Interrupted();

// What the running command does when interrupted, on the watcher's
// thread, after the temporary files are gone: print its summary, close its
// JSON array. It gets the exit code and is given half a second at most.
void OnInterrupt(std::function<void(int exitCode)> action);
// Forgets the action. After an interrupt it never returns: the watcher
// ends the process.
void ClearOnInterrupt();

}  // namespace spihost

#endif
