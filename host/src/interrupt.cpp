#include "host/src/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "host/src/io.h"

namespace spihost {

namespace {

int gWake[2] = {-1, -1};  // the handler writes the signal's number here
std::atomic<bool> gInterrupted{false};
std::mutex gActionLock;
std::function<void(int)> gAction;

void OnSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t ignored = ::write(gWake[1], &byte, 1);
  errno = saved;
}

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

void Watch() {
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = ::read(gWake[0], &number, 1);
    if (n == 1) Finish(number);
    if (n < 0 && errno == EINTR) continue;
    return;  // the pipe failed: signals then only set the flag
  }
}

}  // namespace

void StartInterruptWatcher() {
  if (::pipe2(gWake, O_CLOEXEC) != 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;  // other threads' calls carry on until the end
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed pipe on standard output is reported as a write error.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread(Watch).detach();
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
