/*
 * Checks which queued request may go next, and when, given the last write to each monitor. Each
 * case tells a new WritePacing about one write to "a" and then asks it to pick at chosen moments.
 * The times are all computed from a fixed point, so nothing sleeps.
 */
#include "display_service/write_pacing.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using Clock = WritePacing::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1h;

// With neither an index nor a due time there is nothing to do; a due time alone says when to ask
// again.
struct PickCase {
  const char* name;
  std::vector<std::string> queued;  // "" may touch every display
  std::optional<std::size_t> index;
  std::optional<Clock::duration> due;  // after t0
};

// Monitor "a" was written at t0 and needs 50 ms; "b" is quiet.
TEST(WritePacingTest, PicksTheFirstRequestWhoseMonitorIsQuiet) {
  const std::vector<PickCase> cases = {
      {"nothing queued", {}, std::nullopt, std::nullopt},
      {"a quiet monitor goes at once", {"b"}, 0, std::nullopt},
      {"a busy monitor waits for its spacing", {"a"}, std::nullopt, 50ms},
      {"another monitor goes ahead of it", {"a", "b"}, 1, std::nullopt},
      {"requests to one display keep their order", {"a", "a", "b"}, 2, std::nullopt},
      {"nothing passes a scan", {"a", "", "b"}, std::nullopt, 50ms},
      {"a scan waits for every monitor", {"", "b"}, std::nullopt, 50ms},
  };
  for (const PickCase& c : cases) {
    WritePacing pacing;
    // The write took 5 ms, less than the 50 ms spacing, so the spacing decides.
    pacing.wrote("a", t0, 50ms, 5ms);
    const WritePacing::Pick pick = pacing.pick(c.queued, t0 + 1ms);
    EXPECT_EQ(pick.index, c.index) << c.name;
    std::optional<Clock::time_point> due;
    if (c.due) due = t0 + *c.due;
    EXPECT_EQ(pick.due, due) << c.name;
  }
}

TEST(WritePacingTest, TheSpacingIsTheLongerOfTheMonitorsNeedAndItsSlowness) {
  struct Case {
    std::chrono::milliseconds spacing;
    Clock::duration took;
    Clock::duration quiet_after;
  };
  const std::vector<Case> cases = {
      {0ms, 300ms, 0ms},     // no pacing asked for: none, however slow
      {50ms, 10ms, 50ms},    // DDC/CI's own delay
      {50ms, 120ms, 120ms},  // a slow monitor gets as long as it took
      {100ms, 20s, WritePacing::kLongestSpacing},
  };
  const std::vector<std::string> queued{"a"};
  for (const Case& c : cases) {
    WritePacing pacing;
    pacing.wrote("a", t0, c.spacing, c.took);
    const Clock::time_point quiet = t0 + c.quiet_after;
    // With no spacing there is no busy moment to test, as quiet is t0 itself.
    if (c.quiet_after > 0ms) {
      EXPECT_FALSE(pacing.pick(queued, quiet - 1us).index);
    }
    // The end of the spacing already counts as quiet, while a microsecond earlier does not.
    EXPECT_EQ(pacing.pick(queued, quiet).index, 0u);
  }
}

}  // namespace
}  // namespace ambrelle
