// Brightness and contrast glides in simulated time: the speed limit, the
// quick glide after a wake-up, the schedule hold, a command racing an engine
// write, and how often the state goes out.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::steady_settings;
using Duration = EngineClock::Duration;

struct Step {
  Duration at;
  int percent;
};

// Runs rounds until display a's brightness reaches `target` and returns every
// value it took on the way, with the simulated time at which it was seen.
std::vector<Step> follow(Rig& rig, int target, Duration limit) {
  std::vector<Step> steps;
  int last = rig.desk->level("a", Metric::Brightness);
  const auto end = rig.clock->elapsed() + limit;
  while (last != target && rig.clock->elapsed() < end) {
    rig.engine->run_round();
    const int now = rig.desk->level("a", Metric::Brightness);
    if (now != last) steps.push_back({rig.clock->elapsed(), now});
    last = now;
  }
  return steps;
}

// Every step moves at most floor(100 × time since the previous step / T)
// points, and the steps are at least 200 ms apart.
void expect_within_speed_limit(const std::vector<Step>& steps, Duration start, int from,
                               std::uint32_t transition_seconds) {
  Duration previous_at = start;
  int previous = from;
  for (const auto& step : steps) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(step.at - previous_at).count();
    EXPECT_GE(ms, 200) << "a step at " << step.percent;
    EXPECT_LE(std::abs(step.percent - previous), ms * 100 / (transition_seconds * 1000))
        << "a step to " << step.percent << " after " << ms << " ms";
    previous_at = step.at;
    previous = step.percent;
  }
}

TEST(EngineGlideTest, GlidesNoFasterThanTheTransitionAllows) {
  struct Case {
    std::uint32_t transition_seconds;
    Duration earliest;  // arrival at 80 from 25
    Duration latest;
    std::size_t steps;
  };
  for (const Case& c : {Case{30, 16500ms, 17000ms, 55}, Case{0, 200ms, 200ms, 1}}) {
    SCOPED_TRACE(c.transition_seconds);
    Settings settings = steady_settings();
    settings.transition_seconds = c.transition_seconds;
    Rig rig(settings);
    rig.desk->set("a", Metric::Brightness, 25);
    rig.engine->begin();

    auto steps = follow(rig, 80, 60s);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().percent, 80);
    EXPECT_GE(steps.back().at, c.earliest);
    EXPECT_LE(steps.back().at, c.latest);
    EXPECT_EQ(steps.size(), c.steps);
    if (c.transition_seconds > 0) expect_within_speed_limit(steps, 0s, 25, c.transition_seconds);
  }
}

TEST(EngineGlideTest, WithoutTransitionTheColourArrivesInOneStep) {
  Settings settings = steady_settings();
  settings.transition_seconds = 0;
  Rig rig(settings);
  rig.engine->begin();
  rig.engine->run_round();
  EXPECT_TRUE(rig.shows("a", 3400));
  EXPECT_TRUE(rig.shows("b", 3400));
  EXPECT_EQ(rig.screen->applies, 2);
}

TEST(EngineGlideTest, AWakeUpGlidesWithinThreeSecondsThenTheSlowPaceReturns) {
  Settings settings = steady_settings();
  settings.transition_seconds = 600;
  Rig rig(settings);
  rig.desk->set("a", Metric::Brightness, 80);
  rig.desk->set("b", Metric::Brightness, 80);
  rig.engine->begin();
  rig.run_for(20s);
  ASSERT_EQ(rig.desk->level("a", Metric::Brightness), 80);

  // The user saves a new level: the command changes the settings and wakes us.
  rig.change([](Settings& s) { s.configuration.brightness = {20, 20, {}}; });
  rig.engine->wake();
  const Duration woken_at = rig.clock->elapsed();
  auto steps = follow(rig, 20, 10s);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().percent, 20);
  EXPECT_LE(steps.back().at - woken_at, 3s);
  expect_within_speed_limit(steps, woken_at, 80, 3);
  rig.run_for(1s);  // the glide has ended, and with it the quick pace

  // A change that comes without a wake-up moves at the configured pace, a
  // point per six seconds, where the quick pace would be there in two.
  rig.change([](Settings& s) { s.configuration.brightness = {30, 30, {}}; });
  rig.run_for(15s);
  EXPECT_GT(rig.desk->level("a", Metric::Brightness), 20);
  EXPECT_LE(rig.desk->level("a", Metric::Brightness), 24);
}

TEST(EngineGlideTest, AHoldLeavesTheUsersLevelUntilItLapsesThenGlidesBack) {
  Rig rig;
  rig.desk->set("a", Metric::Brightness, 80);
  rig.desk->set("b", Metric::Brightness, 80);
  rig.engine->begin();
  rig.run_for(10s);
  const auto before = rig.desk->write_count();

  // What set_level does: write, record the level, hold the schedule, wake.
  ASSERT_TRUE(rig.state.displays->write_level("a", Metric::Brightness, 30));
  const Instant until = rig.clock->now() + 600;
  rig.edit_status([&](EngineStatus& s) {
    s.record_level({"a", Metric::Brightness}, 30);
    s.start_hold(until - 600, 10);
  });
  rig.engine->wake();

  rig.run_for(590s);
  EXPECT_EQ(rig.desk->level("a", Metric::Brightness), 30);
  EXPECT_EQ(rig.desk->write_count(), before + 1);  // the command's own write alone

  auto steps = follow(rig, 80, 60s);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().percent, 80);
  EXPECT_GE(rig.clock->now(), until);
  EXPECT_GT(steps.size(), 5u);  // a glide, not a jump
}

TEST(EngineGlideTest, ACommandDuringAnEngineWriteWins) {
  struct Case {
    const char* name;
    // The brightness the user sets while the engine writes a's. The hold that
    // comes with it makes the engine put back a's level as well.
    DisplayId commanded;
    int expected_a;
    int expected_b;
  };
  for (const Case& c : {Case{"same control", "a", 40, 30}, Case{"a control queued next", "b", 30, 40}}) {
    SCOPED_TRACE(c.name);
    Settings settings = steady_settings();
    settings.transition_seconds = 0;  // one write per control
    Rig rig(settings);
    rig.desk->set("a", Metric::Brightness, 30);
    rig.desk->set("b", Metric::Brightness, 30);
    rig.engine->begin();

    bool fired = false;
    rig.desk->edit([&](testing::Desk& desk) {
      desk.before_write = [&](const DisplayId& id, Metric metric, std::uint8_t) {
        if (fired || id != "a" || metric != Metric::Brightness) return;
        fired = true;
        // set_level's write has just gone through, and it records its level
        // and the hold before the engine looks again.
        rig.desk->set(c.commanded, Metric::Brightness, 40);
        rig.edit_status([&](EngineStatus& s) {
          s.record_level({c.commanded, Metric::Brightness}, 40);
          s.start_hold(rig.clock->now(), 60);
        });
      };
    });
    rig.run_for(1s);
    ASSERT_TRUE(fired);
    EXPECT_EQ(rig.desk->level("a", Metric::Brightness), c.expected_a);
    EXPECT_EQ(rig.desk->level("b", Metric::Brightness), c.expected_b);
    EXPECT_EQ(rig.known_level(c.commanded, Metric::Brightness), 40);
    rig.run_for(60s);  // the hold keeps it that way
    EXPECT_EQ(rig.desk->level(c.commanded, Metric::Brightness), 40);
  }
}

TEST(EngineGlideTest, StepsSendTheStateAtMostEveryTwoHundredMillisecondsAndTheArrivalToo) {
  Rig rig;
  rig.desk->set("a", Metric::Brightness, 25);
  rig.engine->begin();
  auto steps = follow(rig, 80, 60s);
  rig.run_for(1s);
  ASSERT_FALSE(rig.emitted_at.empty());
  for (std::size_t i = 1; i < rig.emitted_at.size(); ++i) {
    EXPECT_GE(rig.emitted_at[i] - rig.emitted_at[i - 1], 200ms);
  }
  // The last step is sent at once, not at the next display check.
  EXPECT_GE(rig.emitted_at.back(), steps.back().at);
  EXPECT_LE(rig.emitted_at.back() - steps.back().at, 200ms);
}

}  // namespace
}  // namespace ambrelle
