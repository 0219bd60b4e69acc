#include "host/src/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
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
    try {
      std::thread([action, exitCode, done] {
        action(exitCode);
        std::lock_guard<std::mutex> hold(done->lock);
        done->done = true;
        done->wake.notify_all();
      }).detach();
      std::unique_lock<std::mutex> hold(done->lock);
      done->wake.wait_for(hold, std::chrono::milliseconds(500), [done] { return done->done; });
    } catch (const std::system_error&) {
      // No thread to be had: the process ends without its summary.
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exitCode);
}

// The signals whose default action ends the process and that arrive from
// outside it (a crash's signals are the thread's own and are left to the
// system). SIGPIPE is not among them: a closed pipe is a write error.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};

}  // namespace

void StartInterruptWatcher() {
  // The signals are blocked in every thread (threads inherit the mask) and
  // taken by one thread that waits for them, so that no thread is ever
  // stopped in a handler, whatever call it is blocked in. Only those left
  // at their default are taken: a signal that the parent set to be ignored
  // (as a shell does for the background jobs of a script) stays ignored.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : kEndingSignals) {
    struct sigaction now {};
    if (sigaction(number, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) {
      sigaddset(&signals, number);
    }
  }
  // A closed pipe on standard output, and a file past the size limit, are
  // reported as write errors.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return;
  }
  try {
    std::thread([signals] {
      for (;;) {
        int number = 0;
        if (sigwait(&signals, &number) == 0) Finish(number);
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The system will not start a thread (its limit on processes): the
    // signals keep their default, and end spihost at once.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    std::fprintf(stderr,
                 "spihost: cannot start the thread that takes signals (%s); a signal now ends spihost at once, "
                 "without its summary and without removing a half-written output\n",
                 e.code().message().c_str());
  }
}

std::string SignalName(int exitCode) {
  const char* abbreviation = sigabbrev_np(exitCode - 128);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(exitCode - 128);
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
