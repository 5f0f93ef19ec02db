#pragma once
// One named thread of a part, with a stop request and a doorbell. The body
// sleeps on the doorbell (with or without a deadline) and returns once it is
// asked to stop; the owner starts it, rings it and stops it. Every long-lived
// thread of the program is one of these, so "ask, wake, join" is written once.
//
// Threading model: start() and stop() from the owner; ring() from any
// thread. stop() is idempotent, returns once the body has returned, and is
// never called from the body itself. The destructor stops. A body that blocks
// somewhere else (a socket, a system wait) passes start() an `interrupt`,
// which stop() calls after the request, to cut that wait short.
//
// Built on std::thread, an atomic flag and the doorbell: the Windows runtime
// can miss the wake-ups of std::jthread's stop tokens.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/doorbell.hpp"
#include "support/result.hpp"

namespace ambrelle {

class Worker {
 public:
  // What the body sees of its worker.
  class Context {
   public:
    bool stopping() const { return stopping_.load(); }
    // Sleeps until the worker is rung (since the last wait returned) or asked
    // to stop. False once it is asked to stop.
    bool wait();
    // The same, returning after `timeout` at the latest.
    bool wait_for(std::chrono::steady_clock::duration timeout);
    bool wait_until(std::chrono::steady_clock::time_point due);

   private:
    friend class Worker;
    std::atomic<bool> stopping_{false};
    Doorbell doorbell_;
    std::uint32_t seen_ = 0;  // the body's own
  };

  Worker() = default;
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `body` on a new thread called `name`. Fails with the system's text
  // when the thread cannot start, and when this worker was started or
  // stopped before.
  Status start(std::string name, std::function<void(Context&)> body, std::function<void()> interrupt = {});
  // Wakes the body's wait. Any thread, also the body's own; nothing once
  // stopped.
  void ring() { context_.doorbell_.ring(); }
  // Asks the body to stop, wakes it, and joins it. Idempotent.
  void stop();
  // Started and not yet stopped (the body may have returned by itself).
  bool running() const { return started_.load() && !context_.stopping(); }
  // The thread's system handle, for an interrupt aimed at the thread itself
  // (a signal). Only from the interrupt.
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

 private:
  Context context_;
  std::mutex mutex_;  // start() and stop() against each other, for their whole run
  std::function<void()> interrupt_;  // guarded by mutex_
  std::thread thread_;               // guarded by mutex_
  std::atomic<bool> started_{false};
};

}  // namespace ambrelle
