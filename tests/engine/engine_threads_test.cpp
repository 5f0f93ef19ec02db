// The engine's own thread on real time while commands, the claim watcher and
// the exit path call in from other threads. Run it under ThreadSanitizer as
// well (the linux-tsan preset).

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::steady_settings;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The real wait the engine sleeps in between rounds: a wake from another
// thread ends it at once, a wake given before it is kept for it, and without
// one it lasts its time.
TEST(EngineThreadsTest, TheWakeSignalEndsAWaitAtOnceAndKeepsAnEarlyWake) {
  using Clock = std::chrono::steady_clock;
  WakeSignal signal;
  auto started = Clock::now();
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(30)));
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(30));

  signal.wake();
  signal.wake();  // several count as one
  EXPECT_TRUE(signal.wait_for(std::chrono::seconds(30)));
  EXPECT_FALSE(signal.take());

  started = Clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    signal.wake();
  });
  EXPECT_TRUE(signal.wait_for(std::chrono::seconds(30)));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  waker.join();
}

TEST(EngineThreadsTest, CallsFromOtherThreadsWhileTheEngineRunsLeaveItWorking) {
  testing::LogCapture log(log::Level::Warn);
  Settings settings = steady_settings();
  settings.transition_seconds = 0;
  Rig rig(settings, {}, system_engine_clock());
  rig.desk->set("a", Metric::Brightness, 10);
  ASSERT_TRUE(rig.engine->start().ok());

  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  // set_level and set_color_temperature, as the commands do them.
  callers.emplace_back([&] {
    for (int i = 0; !done.load(); ++i) {
      const auto percent = static_cast<std::uint8_t>(i % 101);
      if (rig.state.displays->write_level("b", Metric::Brightness, percent)) {
        rig.edit_status([&](EngineStatus& s) {
          s.record_level({"b", Metric::Brightness}, percent);
          s.start_hold(rig.clock->now(), std::numeric_limits<std::uint32_t>::max());
        });
      }
      const auto kelvin = static_cast<std::uint16_t>(2000 + 10 * (i % 100));
      rig.engine->record_colour("b", kelvin, rig.state.colour->set_ramp("b", hw_color::ramp_for_kelvin(kelvin)));
      rig.engine->wake();
      if (i % 7 == 0) rig.engine->forget_colour("b");
    }
  });
  // The claim watcher handing the screens back, and the display-change listener.
  callers.emplace_back([&] {
    while (!done.load()) {
      rig.engine->rescan();
      rig.signals.displays_moved = true;
      rig.engine->wake();
    }
  });
  // reset_color, repeatedly.
  callers.emplace_back([&] {
    while (!done.load()) {
      rig.engine->restore_all();
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(400ms);
  done = true;
  for (auto& caller : callers) caller.join();

  // The user resumes the schedule: everything goes back to its targets.
  rig.edit_status([](EngineStatus& s) { s.end_hold(); });
  rig.engine->wake();
  EXPECT_TRUE(eventually(
      [&] {
        return rig.desk->level("a", Metric::Brightness) == 80 &&
               rig.desk->level("b", Metric::Brightness) == 80 && rig.shows("a", 3400) &&
               rig.shows("b", 3400);
      },
      5000ms));
  rig.engine.reset();  // the thread stops and is joined
  EXPECT_TRUE(rig.status().scanned());
  EXPECT_TRUE(rig.settings().color_applied);
  EXPECT_FALSE(log.contains("[ERROR]"));
}

}  // namespace
}  // namespace ambrelle
