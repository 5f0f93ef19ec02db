// Restoring the displays after the machine or its screens wake up, in
// simulated time: monitors that reset their levels and a system that reset
// the gamma ramps while asleep, a burst of wake notifications, and a wake
// during a schedule hold.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::engine_lines;
using testing::Rig;

// What sleep does: the monitors come back at their own defaults and the
// system shows its own ramps.
void sleep_resets(Rig& rig, std::uint8_t percent) {
  for (const auto& [id, metric] : {std::pair<DisplayId, Metric>{"a", Metric::Brightness},
                                   {"a", Metric::Contrast}, {"b", Metric::Brightness}}) {
    rig.desk->set(id, metric, percent);
  }
  rig.screen->edit([](testing::Screen& s) { s.shown.clear(); });
}

// What the display-events listener does for each notification.
void notify_woke(Rig& rig) {
  rig.signals.displays_woke = true;
  rig.engine->wake();
}

TEST(EngineWakeTest, AResumeBringsBackTheLevelsAndColourTheDisplaysLostAsleep) {
  Rig rig;
  rig.begin_settled();
  const auto writes_before = rig.desk->write_count();
  sleep_resets(rig, 100);
  testing::LogCapture log;

  notify_woke(rig);
  ASSERT_TRUE(rig.run_until([&] { return log.contains("settled"); }, Engine::kSettleSeconds * 1s));

  EXPECT_EQ(engine_lines(log), (std::vector<std::string>{
                                   "the displays woke up; putting back the settings of all 2",
                                   "2 display(s) reattached; restoring their settings for up to 45 s",
                                   "a is back; putting brightness to 80",
                                   "a is back; putting contrast to 50",
                                   "b is back; putting brightness to 80",
                                   "the reattached display(s) settled; back to the schedule",
                               }));
  EXPECT_EQ(rig.desk->write_count(), writes_before + 3);
  EXPECT_EQ(rig.desk->level("a", Metric::Brightness), 80);
  EXPECT_EQ(rig.desk->level("a", Metric::Contrast), 50);
  EXPECT_EQ(rig.desk->level("b", Metric::Brightness), 80);
  EXPECT_TRUE(rig.shows("a", 3400));
  EXPECT_TRUE(rig.shows("b", 3400));
  // The levels read back after the restore were not taken for moves made
  // by something else.
  EXPECT_FALSE(log.contains("by something else"));
}

TEST(EngineWakeTest, TheRestoreWaitsForTheMonitorsAndABurstGivesOneRestore) {
  Rig rig;
  rig.begin_settled();
  sleep_resets(rig, 100);
  testing::LogCapture log;

  // Resume, unlock and display-on arrive within a second or two.
  const auto first_at = rig.clock->elapsed();
  for (int i = 0; i < 3; ++i) {
    notify_woke(rig);
    rig.engine->run_round();
    rig.clock->advance(700ms);
  }
  ASSERT_TRUE(rig.run_until([&] { return rig.desk->level("a", Metric::Brightness) == 80; }, 10s));
  const auto restored_after = rig.clock->elapsed() - first_at;
  EXPECT_GE(restored_after, Engine::kWakeRestoreDelay);
  EXPECT_LT(restored_after, Engine::kWakeRestoreDelay + 1s);
  ASSERT_TRUE(rig.run_until([&] { return log.contains("settled"); }, Engine::kSettleSeconds * 1s));
  rig.run_for(20s);
  EXPECT_EQ(log.matching("the displays woke up").size(), 1u) << ::testing::PrintToString(engine_lines(log));
  EXPECT_EQ(log.matching("a is back; putting brightness to 80").size(), 1u);

  // A later wake is a restore of its own.
  sleep_resets(rig, 30);
  notify_woke(rig);
  ASSERT_TRUE(rig.run_until([&] { return log.matching("settled").size() == 2; }, Engine::kSettleSeconds * 1s));
  EXPECT_EQ(log.matching("the displays woke up").size(), 2u);
  EXPECT_EQ(rig.desk->level("a", Metric::Brightness), 80);
}

TEST(EngineWakeTest, AWakeDuringAHoldKeepsTheUsersLevelsAndPutsTheHeldColourBack) {
  Rig rig;
  rig.begin_settled();
  // The user set a's brightness and b's colour by hand before the sleep.
  rig.desk->set("a", Metric::Brightness, 40);
  rig.edit_status([&](EngineStatus& s) {
    s.record_level({"a", Metric::Brightness}, 40);
    s.start_hold(rig.clock->now(), 120);
  });
  rig.state.colour->set_ramp("b", hw_color::ramp_for_kelvin(2700));
  rig.engine->record_colour("b", 2700, ColorOutcome::Applied);
  rig.run_for(10s);
  const auto writes_before = rig.desk->write_count();

  // Only a's brightness was reset by the sleep; every ramp was.
  rig.desk->set("a", Metric::Brightness, 100);
  rig.screen->edit([](testing::Screen& s) { s.shown.clear(); });
  testing::LogCapture log;
  notify_woke(rig);
  ASSERT_TRUE(rig.run_until([&] { return log.contains("settled"); }, Engine::kSettleSeconds * 1s));

  // The held level comes back, not the schedule's 80; controls the sleep
  // left alone are not written.
  const auto writes = rig.desk->written();
  ASSERT_EQ(writes.size(), writes_before + 1);
  EXPECT_EQ(writes.back().id, "a");
  EXPECT_EQ(writes.back().metric, Metric::Brightness);
  EXPECT_EQ(writes.back().percent, 40);
  EXPECT_TRUE(rig.shows("a", 3400));
  EXPECT_TRUE(rig.shows("b", 2700));
  EXPECT_TRUE(rig.status().held(rig.clock->now()));
}

}  // namespace
}  // namespace ambrelle
