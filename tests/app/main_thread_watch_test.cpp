/*
 * Drives watch_main_thread through a scripted loop in which time moves only when the watch pauses
 * or posts a task, so seconds of waiting cost nothing. The watch runs on the test's own thread and
 * returns once a post is refused or a task is dropped. The tests then read the log, the probe
 * count and the simulated clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "app/main_thread_watch.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A main loop in simulated time: each posted task is answered after the next
// delay of the list; once the list is used up the loop is gone.
struct SimulatedLoop {
  Clock::time_point now{};
  std::deque<Clock::duration> delays;
  bool drop_tasks = false;
  int probes = 0;

  WatchClock clock() {
    return {[this] { return now; }, [this](Clock::duration pause) { now += pause; }};
  }
  // Time advances before the task runs, so the watch measures exactly the scripted delay. A
  // refused post leaves both the clock and the probe count alone.
  PostToMainThread post() {
    return [this](std::function<void()> task) {
      if (delays.empty()) return false;
      ++probes;
      now += delays.front();
      delays.pop_front();
      if (!drop_tasks) task();
      return true;
    };
  }
};

TEST(MainThreadWatchTest, ReportsEveryAnswerOfFourHundredMillisecondsOrMore) {
  testing::LogCapture log;
  SimulatedLoop loop;
  // 400ms, 1250ms and 412.5ms reach the limit; 390ms falls just short, hence three reports from
  // six probes.
  loop.delays = {10ms, 390ms, 400ms, 1250ms, 0ms, 412500us};
  watch_main_thread(loop.post(), loop.clock());
  EXPECT_EQ(loop.probes, 6);
  EXPECT_EQ(log.matching("unresponsive").size(), 3u);
  for (const char* took : {"took 400ms", "took 1.25s", "took 412.5ms"}) EXPECT_TRUE(log.contains(took)) << took;
  EXPECT_TRUE(log.contains(
      "[ambrelle_lib][WARN] the main thread took 1.25s to answer; the tray icon and every window were "
      "unresponsive for that long"));
}

TEST(MainThreadWatchTest, ProbesOncePerSecond) {
  SimulatedLoop loop;
  loop.delays = {0ms, 0ms, 0ms};
  watch_main_thread(loop.post(), loop.clock());
  // Three answered probes, then a fourth second before the post that fails.
  EXPECT_EQ(loop.now - Clock::time_point{}, 4s);
}

TEST(MainThreadWatchTest, EndsWhenTheLoopDropsTheTask) {
  testing::LogCapture log;
  SimulatedLoop loop;
  // The second delay would let another probe through, so a count of one shows that the watch
  // stopped by itself.
  loop.delays = {2s, 2s};
  loop.drop_tasks = true;
  watch_main_thread(loop.post(), loop.clock());
  EXPECT_EQ(loop.probes, 1);
  EXPECT_FALSE(log.contains("unresponsive"));
}

TEST(MainThreadWatchTest, DurationTexts) {
  const std::vector<std::pair<Clock::duration, const char*>> cases = {
      {400ms, "400ms"},   {412500us, "412.5ms"}, {999999us, "999.999ms"},
      {1s, "1s"},         {1250ms, "1.25s"},     {61001ms, "61.001s"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(duration_text(elapsed), text);
}

}  // namespace
}  // namespace ambrelle
