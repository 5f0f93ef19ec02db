#pragma once
// The engine's wake signal and its sense of time.
//
// Threading: any thread may wake() the signal (commands, the display-events
// listener, the claim watcher, the updater); only the engine thread waits on
// it. Several wakes before the engine looks count as one, and a wake that
// arrives while the engine is busy is kept for its next wait, so none is lost.
//
// The program gives the engine system_engine_clock(): wall-clock Unix seconds,
// the steady clock for the time between rounds, and a real wait on the
// signal. Tests give it a clock that moves simulated time instantly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/instant.hpp"
#include "support/doorbell.hpp"

namespace ambrelle {

// The engine sleeps on a doorbell (support/doorbell.hpp) rather than a
// condition variable: its idle wait runs out every 5 s for as long as the
// program runs, and each time a condition variable's would cost a second
// system call.
class WakeSignal {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Sets the pending flag and wakes a waiting engine.
  void wake();
  // Clears the pending flag; whether it was set.
  bool take();
  // Waits until the flag is set or `timeout` has passed; true (and the flag
  // cleared) when it was set.
  bool wait_for(Duration timeout);

 private:
  std::mutex mutex_;
  Doorbell rung_;
  bool pending_ = false;   // guarded by mutex_
  bool sleeping_ = false;  // guarded by mutex_: on rung_
};

class EngineClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~EngineClock() = default;
  // The wall clock in Unix seconds: what the schedule and the hold compare with.
  virtual Instant now() = 0;
  // A clock that never goes back: the engine measures the time between its
  // rounds with it, so wall-clock changes do not speed up or stall a glide.
  virtual TimePoint monotonic() = 0;
  // Waits on `signal` for at most `timeout`; true when it was woken (the wake
  // is consumed). Engine thread only.
  virtual bool wait(WakeSignal& signal, Duration timeout) = 0;
};

// Real time: the system clock, the steady clock and a real wait.
std::shared_ptr<EngineClock> system_engine_clock();

}  // namespace ambrelle
