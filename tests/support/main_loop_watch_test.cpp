// The lateness of work handed to a main loop, in simulated time.

#include "support/main_loop_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each case: tasks handed over at `handed` and started at `started`
// (milliseconds on the loop's clock, in the order the loop runs them), and
// the waits reported.
TEST(MainLoopWatchTest, ReportsEachStallOnceWithTheLongestWaitItCaused) {
  struct Task {
    int handed_ms;
    int started_ms;
  };
  struct Case {
    const char* name;
    std::vector<Task> tasks;
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases = {
      {"prompt work", {{0, 0}, {10, 399}, {1000, 1001}}, {}},
      {"the patience exactly", {{0, 400}}, {"400ms"}},
      {"tasks queued behind one stall", {{0, 1250}, {300, 1250}, {900, 1251}}, {"1.25s"}},
      {"two stalls apart", {{0, 500}, {2000, 2412}, {2100, 2413}}, {"500ms", "412ms"}},
      {"a task handed over after the report is a new stall", {{0, 450}, {460, 900}}, {"450ms", "440ms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    MainLoopWatch watch;
    const Clock::time_point zero{};
    for (const Task& task : c.tasks) {
      watch.starting(zero + std::chrono::milliseconds(task.handed_ms),
                     zero + std::chrono::milliseconds(task.started_ms));
    }
    std::vector<std::string> expected;
    for (const auto& took : c.reported) {
      expected.push_back("[ambrelle_lib][WARN] the main thread took " + took +
                         " to answer; the tray icon and every window were unresponsive for that long");
    }
    EXPECT_EQ(log.lines(), expected);
  }
}

}  // namespace
}  // namespace ambrelle
