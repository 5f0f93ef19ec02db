#pragma once
// The main-thread watchdog: once a second it posts a small task to the main
// loop and measures how long the loop takes to run it. A loop that takes
// 400 ms or longer is reported, since the tray icon and every window were
// frozen for that long.

#include <chrono>
#include <functional>
#include <string>

namespace ambrelle {

inline constexpr std::chrono::milliseconds kMainThreadPatience{400};

struct WatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  static WatchClock system();
};

// Posts `task` to the main loop; false when the loop is gone. A task the
// loop drops without running counts as the loop being gone too.
using PostToMainThread = std::function<bool(std::function<void()> task)>;

// Probes until the loop is gone; runs on the caller's thread.
void watch_main_thread(const PostToMainThread& post, const WatchClock& clock);

// "1.25s" from one second up, "412.5ms" below (at most three decimals).
std::string duration_text(std::chrono::steady_clock::duration elapsed);

}  // namespace ambrelle
