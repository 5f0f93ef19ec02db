#pragma once
// Word from the kernel that the machine resumed from sleep, with no daemon
// in between: a timer on the wall clock that asks to be cancelled when that
// clock is set. The kernel counts a resume as a set of the clock, so the
// timer's descriptor turns readable after every resume, as it does when
// someone sets the clock. The two are told apart by the time spent asleep,
// which CLOCK_BOOTTIME counts and CLOCK_MONOTONIC does not.
//
// Threading: one thread polls fd() and calls resumed() when it is readable.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ambrelle {

class ResumeWatch {
 public:
  // How long the machine has slept since it booted; the kernel's clocks
  // unless a test says otherwise.
  using TimeAsleep = std::function<std::chrono::nanoseconds()>;
  static std::chrono::nanoseconds time_asleep();

  // Nothing, and the reason in `why`, when the kernel offers no such timer.
  static std::unique_ptr<ResumeWatch> open(std::string& why, TimeAsleep asleep = time_asleep);
  ~ResumeWatch();
  ResumeWatch(const ResumeWatch&) = delete;
  ResumeWatch& operator=(const ResumeWatch&) = delete;

  // Readable after a resume or a set of the clock.
  int fd() const { return fd_; }
  // Takes what made fd() readable: true when the machine slept since the
  // last call (or since open), false for a clock that was only set.
  bool resumed();

 private:
  ResumeWatch(int fd, TimeAsleep asleep);
  bool arm();

  int fd_;
  TimeAsleep asleep_;
  std::chrono::nanoseconds asleep_before_;
};

}  // namespace ambrelle
