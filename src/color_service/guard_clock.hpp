#pragma once
// The colour guard's sense of time, given to it by its owner: the program
// passes the steady clock, tests a clock they step by hand.

#include <chrono>
#include <memory>

#include "hw_color/color_backend.hpp"
#include "support/job_channel.hpp"

namespace ambrelle {

class GuardClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;
  using Jobs = JobReceiver<hw_color::ColorBackend>;

  virtual ~GuardClock() = default;
  virtual TimePoint now() = 0;
  // The colour worker's next job from `jobs`, waiting no longer than until
  // this clock reaches `due`: neither a job nor `closed` then, and the
  // guard's check is due.
  virtual Jobs::Received receive_until(Jobs& jobs, TimePoint due) = 0;
  // The same, also giving up once `descriptor` is readable: the display
  // server's answer to a check it timed (ColorBackend::time_check). A clock
  // that cannot wait for one waits for the time alone.
  virtual Jobs::Received receive_until_answer(Jobs& jobs, TimePoint due, int /*descriptor*/) {
    return receive_until(jobs, due);
  }
};

// Real time, from std::chrono::steady_clock.
std::shared_ptr<GuardClock> steady_guard_clock();

}  // namespace ambrelle
