#include "host/src/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "host/src/io.h"

namespace spihost {

namespace {

std::atomic<bool> gInterrupted{false};
std::mutex gActionLock;
std::function<void(int)> gAction;

[[noreturn]] void Finish(int number) {
  const int exitCode = 128 + number;
  std::function<void(int)> action;
  {
    std::lock_guard<std::mutex> hold(gActionLock);
    gInterrupted = true;
    action = gAction;
  }
  // No output is left half written: its temporary file goes, and no other
  // output gets its name from now on.
  AbandonOutputs();

  if (action) {
    // On its own thread, so that a stream blocked elsewhere (a full pipe on
    // standard error) cannot hold the process.
    struct Done {
      std::mutex lock;
      std::condition_variable wake;
      bool done = false;
    };
    auto* done = new Done;  // outlives this frame: _exit ends both threads
    std::thread([action, exitCode, done] {
      action(exitCode);
      std::lock_guard<std::mutex> hold(done->lock);
      done->done = true;
      done->wake.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(done->lock);
    done->wake.wait_for(hold, std::chrono::milliseconds(500), [done] { return done->done; });
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exitCode);
}

}  // namespace

void StartInterruptWatcher() {
  // The two signals are blocked in every thread (threads inherit the mask)
  // and taken by one thread that waits for them, so that no thread is ever
  // stopped in a handler, whatever call it is blocked in. A signal that the
  // parent set to be ignored (as a shell does for background jobs) stays
  // ignored.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A closed pipe on standard output is reported as a write error.
  std::signal(SIGPIPE, SIG_IGN);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return;
  }
  std::thread([signals] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) == 0) Finish(number);
    }
  }).detach();
}

bool Interrupted() { return gInterrupted; }

void OnInterrupt(std::function<void(int)> action) {
  std::lock_guard<std::mutex> hold(gActionLock);
  gAction = std::move(action);
}

void ClearOnInterrupt() {
  std::unique_lock<std::mutex> hold(gActionLock);
  if (gInterrupted) {
    // The watcher is running the action, which may use what the caller
    // would now destroy, and ends the process.
    hold.unlock();
    for (;;) ::pause();
  }
  gAction = nullptr;
}

}  // namespace spihost
