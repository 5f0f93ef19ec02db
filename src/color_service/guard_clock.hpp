#pragma once
// The colour guard's sense of time, given to it by its owner: the program
// passes the steady clock, tests a clock they step by hand.

#include <chrono>
#include <memory>
#include <stop_token>

namespace ambrelle {

class GuardClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~GuardClock() = default;
  virtual TimePoint now() = 0;
  // Waits `period`; false as soon as `stop` is requested (then the guard ends).
  // Called by the guard's thread only.
  virtual bool sleep_for(Duration period, std::stop_token stop) = 0;
};

// Real time, from std::chrono::steady_clock.
std::shared_ptr<GuardClock> steady_guard_clock();

}  // namespace ambrelle
