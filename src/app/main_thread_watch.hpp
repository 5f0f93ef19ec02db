#pragma once
// The main-thread watchdog: once a second it posts a small task to the main
// loop and measures how long the loop takes to run it. A loop that takes
// 400 ms or longer is reported, since the tray icon and every window were
// frozen for that long. The program starts it only for a framework that does
// not time the work handed to its loop itself (support/main_loop_watch.hpp):
// such a framework reports the same without waking anyone once a second.
//
// Threading: MainThreadWatch owns the thread "lumo-mainthread-watch", which
// probes until the loop is gone or the watch is destroyed; the destructor
// wakes its sleep and joins it. Destroy the watch before the loop's owner (a
// probe in flight waits for the loop to run or drop its task).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/main_loop_watch.hpp"
#include "support/result.hpp"
#include "support/worker.hpp"

namespace ambrelle {

struct WatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  static WatchClock system();
};

// Posts `task` to the main loop; false when the loop is gone. A task the
// loop drops without running counts as the loop being gone too.
using PostToMainThread = std::function<bool(std::function<void()> task)>;

// Probes until the loop is gone, or `stopping` (when given) says so, also
// while a probe waits for its answer; runs on the caller's thread.
void watch_main_thread(const PostToMainThread& post, const WatchClock& clock,
                       const std::function<bool()>& stopping = {});

class MainThreadWatch {
 public:
  // Starts the thread; fails with the system's text when it cannot.
  static Result<std::unique_ptr<MainThreadWatch>> start(PostToMainThread post);
  // Ends the watch and waits for it. Idempotent; the destructor stops too.
  void stop() { worker_.stop(); }

 private:
  MainThreadWatch() = default;

  Worker worker_;
};

}  // namespace ambrelle
