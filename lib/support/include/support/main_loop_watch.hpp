#pragma once
// Lateness of the main loop: work handed to the loop from another thread
// that waits 400 ms or longer before it starts means that the tray icon and
// every window were unresponsive for that long. A framework that times the
// work handed to its loop reports that itself, at no cost while nothing is
// handed over; elsewhere the program's watchdog thread probes the loop.

#include <chrono>
#include <string>

namespace ambrelle {

inline constexpr std::chrono::milliseconds kMainThreadPatience{400};

// "1.25s" from one second up, "412.5ms" below (at most three decimals).
std::string duration_text(std::chrono::steady_clock::duration elapsed);

// Warns "the main thread took {} to answer; ..." with `waited`.
void warn_main_thread_late(std::chrono::steady_clock::duration waited);

// Times the tasks a loop runs for other threads. Called on the loop thread
// only (not synchronised).
class MainLoopWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A task handed over at `handed` starts at `now`. Warns when it waited the
  // patience or longer, once per stall: tasks handed over while an earlier
  // reported one was still waiting were held up by the same stall.
  void starting(TimePoint handed, TimePoint now);

 private:
  TimePoint reported_until_{};  // when the last reported task started
};

}  // namespace ambrelle
