#pragma once
// The colour guard's sense of time, given to it by its owner: the program
// passes the steady clock, tests a clock they step by hand.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ambrelle {

class GuardClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~GuardClock() = default;
  virtual TimePoint now() = 0;
  // Blocks on `ready`, with `lock` held as a condition variable's wait takes
  // it, until `news()` is true or this clock has reached `due`; answers
  // news(). The colour worker waits here for its next job while a guard
  // check is due.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready,
                          TimePoint due, const std::function<bool()>& news) = 0;
};

// Real time, from std::chrono::steady_clock.
std::shared_ptr<GuardClock> steady_guard_clock();

}  // namespace ambrelle
