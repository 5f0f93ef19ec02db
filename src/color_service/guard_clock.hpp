#pragma once
// The colour guard's sense of time, given to it by its owner: the program
// passes the steady clock, tests a clock they step by hand.

#include <atomic>
#include <chrono>
#include <memory>

namespace ambrelle {

class GuardClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~GuardClock() = default;
  virtual TimePoint now() = 0;
  // Waits `period`; false, at once, when `stopping` is set and wake() has
  // been called since (the guard then ends). Called by the guard's thread.
  virtual bool sleep_for(Duration period, const std::atomic<bool>& stopping) = 0;
  // Makes every sleeper look at its `stopping` flag again. Any thread.
  virtual void wake() = 0;
};

// Real time, from std::chrono::steady_clock.
std::shared_ptr<GuardClock> steady_guard_clock();

}  // namespace ambrelle
