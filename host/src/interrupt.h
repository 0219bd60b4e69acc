// A signal that ends the process (SIGINT, SIGTERM, SIGHUP and the other
// asynchronous ones whose default is to end it) ends spihost at once,
// wherever it is: blocked reading standard input or a FIFO, listing a
// folder, inside the module, encoding or writing. A watcher thread removes
// the files of outputs being written, lets the running command say what was
// not done, and ends the process with 128 + the signal's number (130 for
// SIGINT, 143 for SIGTERM). A signal that spihost's parent set to be
// ignored stays ignored, and one it gave a handler keeps it.
#ifndef DADAZAVA_HOST_INTERRUPT_H
#define DADAZAVA_HOST_INTERRUPT_H

#include <functional>
#include <string>

namespace spihost {

// Call first in main, before any other thread starts.
void StartInterruptWatcher();

// True once such a signal has arrived.
bool Interrupted();

// What the running command does when interrupted, on the watcher's
// thread, after the temporary files are gone: print its summary, close its
// JSON array. It gets the exit code and is given half a second at most.
void OnInterrupt(std::function<void(int exitCode)> action);
// Forgets the action. After an interrupt it never returns: the watcher
// ends the process.
void ClearOnInterrupt();

// "SIGINT" for exit code 130, "SIGTERM" for 143, "SIGHUP" for 129.
std::string SignalName(int exitCode);

}  // namespace spihost

#endif
