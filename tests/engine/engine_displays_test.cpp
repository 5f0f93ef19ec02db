// Display checks in simulated time: monitors unplugged and plugged back,
// levels moved by something else, the screens taken by another process, a
// display worker that is gone, and the side jobs started from the checks
// (rival programs, location, updates).

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::engine_lines;
using testing::Rig;
using testing::steady_settings;

TEST(EngineDisplaysTest, AReattachedDisplayGetsItsLevelsAndColourBackUntilItSettles) {
  Rig rig;
  rig.begin_settled();
  testing::LogCapture log;

  rig.desk->unplug("a");
  rig.run_for(6s);
  // The monitor comes back at its own defaults, with its own ramp.
  rig.desk->plug("a", 100);
  rig.screen->edit([](testing::Screen& s) { s.shown.erase("a"); });
  ASSERT_TRUE(rig.run_until([&] { return log.contains("settled"); }, 30s));

  EXPECT_EQ(engine_lines(log), (std::vector<std::string>{
                                   "the attached displays changed (1 now, 0 new); re-scanning",
                                   "the attached displays changed (2 now, 1 new); re-scanning",
                                   "1 display(s) reattached; restoring their settings for up to 45 s",
                                   "a is back; putting brightness to 80",
                                   "a is back; putting contrast to 50",
                                   "the reattached display(s) settled; back to the schedule",
                               }));
  EXPECT_EQ(rig.desk->level("a", Metric::Brightness), 80);
  EXPECT_EQ(rig.desk->level("a", Metric::Contrast), 50);
  EXPECT_TRUE(rig.shows("a", 3400));
}

TEST(EngineDisplaysTest, SettlingGivesUpAfterFortyFiveSeconds) {
  Rig rig;
  rig.begin_settled();
  rig.desk->edit([](testing::Desk& d) { d.forgetful.insert("a"); });  // it never keeps a level
  testing::LogCapture log;

  rig.desk->unplug("a");
  rig.run_for(6s);
  rig.desk->plug("a", 100);
  rig.run_for(120s);

  EXPECT_EQ(log.matching("[ambrelle_lib::engine][WARN] gave up settling reattached display(s) after 45 s").size(), 1u);
  EXPECT_FALSE(log.contains("settled; back to the schedule"));
  // One attempt per check, one check every 5 s, for 45 s.
  const auto attempts = log.matching("a is back; putting brightness to 80").size();
  EXPECT_GE(attempts, 8u);
  EXPECT_LE(attempts, 11u);
}

TEST(EngineDisplaysTest, ALevelMovedBySomethingElseIsNotedAndGlidedBack) {
  struct Case {
    std::uint8_t pressed;
    bool noted;
  };
  for (const Case& c : {Case{70, true}, Case{79, false}}) {
    SCOPED_TRACE(int{c.pressed});
    Rig rig;
    rig.begin_settled();
    testing::LogCapture log;

    rig.desk->set("a", Metric::Brightness, c.pressed);  // the monitor's own buttons
    ASSERT_TRUE(rig.run_until([&] { return rig.known_level("a", Metric::Brightness) == c.pressed; }, 61s));
    const Instant seen_at = rig.clock->now();
    const auto moved = rig.status().moved();
    if (c.noted) {
      ASSERT_TRUE(moved.contains({"a", Metric::Brightness}));
      EXPECT_EQ(moved.at({"a", Metric::Brightness}), seen_at);
      EXPECT_EQ(log.matching("[ambrelle_lib::engine][DEBUG] a's brightness was moved to 70% by something else").size(), 1u);
    } else {
      EXPECT_TRUE(moved.empty());
      EXPECT_FALSE(log.contains("by something else"));
    }
    ASSERT_TRUE(rig.run_until([&] { return rig.desk->level("a", Metric::Brightness) == 80; }, 10s));
  }
}

TEST(EngineDisplaysTest, ALevelSetWhileARescanReadsIsNotTakenForAMoveElsewhere) {
  Rig rig;
  rig.begin_settled();
  bool fired = false;
  rig.desk->edit([&](testing::Desk& desk) {
    desk.after_read = [&](const DisplayId& id, Metric metric) {
      if (fired || id != "a" || metric != Metric::Brightness) return;
      fired = true;
      // set_level lands just after the rescan read the old level.
      rig.desk->set("a", Metric::Brightness, 40);
      rig.edit_status([&](EngineStatus& s) {
        s.record_level({"a", Metric::Brightness}, 40);
        s.start_hold(rig.clock->now(), 60);
      });
    };
  });
  EXPECT_TRUE(rig.engine->rescan());
  ASSERT_TRUE(fired);
  EXPECT_EQ(rig.known_level("a", Metric::Brightness), 40);
  EXPECT_TRUE(rig.status().moved().empty());
}

TEST(EngineDisplaysTest, NothingIsWrittenWhileAnotherProcessHoldsTheScreens) {
  Rig rig;
  rig.begin_settled();
  const auto writes = rig.desk->write_count();
  const int applies = rig.screen->applies;

  rig.signals.held_elsewhere = true;
  rig.change([](Settings& s) {
    s.configuration.brightness = {30, 30, {}};
    s.configuration.warmth = {5000, 5000, {}};
  });
  rig.engine->wake();
  rig.desk->unplug("a");
  rig.run_for(6s);
  rig.desk->plug("a", 100);  // even a returning display is left alone
  rig.run_for(60s);
  EXPECT_EQ(rig.desk->write_count(), writes);
  EXPECT_EQ(rig.screen->applies, applies);
  EXPECT_EQ(rig.screen->restores, 0);

  // What the claim watcher does when the screens come back.
  rig.signals.held_elsewhere = false;
  rig.engine->rescan();
  rig.engine->wake();
  const auto released_at = rig.clock->elapsed();
  ASSERT_TRUE(rig.run_until(
      [&] {
        return rig.desk->level("a", Metric::Brightness) == 30 &&
               rig.desk->level("b", Metric::Brightness) == 30 && rig.shows("a", 5000);
      },
      10s));
  EXPECT_LE(rig.clock->elapsed() - released_at, 3500ms);
}

TEST(EngineDisplaysTest, WithTheDisplayWorkerGoneTheListsStayAndColourCarriesOn) {
  testing::LogCapture log;
  Rig rig;
  rig.engine->begin();
  rig.desk->edit([](testing::Desk& d) { d.throw_on_scan = true; });
  EXPECT_FALSE(rig.engine->rescan());  // the worker dies in this scan
  rig.change([](Settings& s) { s.configuration.warmth = {4000, 4000, {}}; });
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 4000); }, 30s));

  EXPECT_EQ(rig.status().displays().size(), 2u);
  EXPECT_TRUE(log.contains(
      "[ambrelle_lib::display_service][ERROR] the display worker is gone; brightness control is unavailable"));
}

TEST(EngineDisplaysTest, RivalProgramsAreReportedWhenTheListChanges) {
  testing::LogCapture log;
  Rig rig;
  rig.processes = {"explorer.exe", "Iris.exe", "flux.exe", "iris.exe"};
  rig.engine->begin();
  EXPECT_EQ(rig.status().rivals(), (std::vector<std::string>{"f.lux", "Iris"}));
  EXPECT_EQ(log.matching("[ambrelle_lib::engine][INFO] f.lux, Iris is running and writes colour too").size(), 1u);

  rig.run_for(60s);  // the same list again: nothing new to say
  EXPECT_EQ(log.matching("is running and writes colour too").size(), 1u);

  {
    std::lock_guard lock(rig.processes_mutex);
    rig.processes_fail = true;  // counts as no process at all
  }
  rig.run_for(31s);
  EXPECT_TRUE(rig.status().rivals().empty());
  EXPECT_EQ(log.matching("[ambrelle_lib::engine][INFO] no other colour app is running any more").size(), 1u);
  EXPECT_TRUE(log.contains(
      "[ambrelle_lib::rivals][DEBUG] could not list processes to look for other colour apps: access denied"));
}

TEST(EngineDisplaysTest, AStaleLocationIsLookedForAgainAtMostEveryFiveMinutes) {
  testing::LogCapture log;
  Settings settings = steady_settings();
  settings.location.mode = LocationSetting::Mode::Auto;
  settings.cached_location = CachedLocation{52.2, 21.0, "Warsaw", testing::kNoon - 13 * 3600, "ipapi"};
  Rig rig(settings);
  std::vector<Instant> started;
  Status answer;
  rig.outlets.on_location = [&]() -> Status {
    started.push_back(rig.clock->now());
    return answer;
  };
  rig.engine = std::make_unique<Engine>(
      rig.state, rig.outlets, rig.outlets,
      EngineEnvironment{rig.clock, [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); }});
  rig.engine->begin();

  rig.run_for(6s);  // the first display check
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(rig.signals.location_running);
  rig.run_for(600s);  // still running: no second detection
  EXPECT_EQ(started.size(), 1u);

  rig.signals.location_running = false;  // it ended without finding anything
  answer = fail("no threads left");
  rig.run_for(6s);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_FALSE(rig.signals.location_running);
  EXPECT_TRUE(log.contains("[ambrelle_lib::engine][WARN] could not start looking for the location: no threads left"));
  rig.run_for(290s);
  EXPECT_EQ(started.size(), 2u);
  rig.run_for(15s);
  ASSERT_EQ(started.size(), 3u);
  EXPECT_GE(started[2] - started[1], 300);

  // A place found an hour ago is fresh enough.
  answer = Status();
  rig.signals.location_running = false;
  rig.change([&](Settings& s) { s.cached_location->resolved_at = static_cast<std::uint64_t>(rig.clock->now() - 3600); });
  rig.run_for(600s);
  EXPECT_EQ(started.size(), 3u);
}

TEST(EngineDisplaysTest, UpdateChecksAndInstallsStartFromTheDisplayChecks) {
  Settings settings = steady_settings();
  settings.updates = {true, true};
  Rig rig(settings);
  int checks = 0;
  int installs = 0;
  // Like the updater, each job holds the stage while it runs.
  auto begin_job = [&rig](UpdateStatus::Stage stage) {
    rig.edit_status([&](EngineStatus& s) {
      UpdateStatus updates = s.updates();
      updates.stage = stage;
      s.set_updates(updates);
    });
  };
  auto end_job = [&rig](auto change) {
    rig.edit_status([&](EngineStatus& s) {
      UpdateStatus updates = s.updates();
      updates.stage = UpdateStatus::Stage::Idle;
      change(updates);
      s.set_updates(updates);
    });
  };
  rig.outlets.on_update_check = [&] { ++checks; begin_job(UpdateStatus::Stage::Checking); };
  rig.outlets.on_update_install = [&] { ++installs; begin_job(UpdateStatus::Stage::Downloading); };
  rig.engine = std::make_unique<Engine>(
      rig.state, rig.outlets, rig.outlets,
      EngineEnvironment{rig.clock, [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); }});
  rig.engine->begin();

  rig.run_for(55s);
  EXPECT_EQ(checks, 0);  // the first check waits a minute after the start
  rig.run_for(10s);
  EXPECT_EQ(checks, 1);
  rig.run_for(60s);  // still checking
  EXPECT_EQ(checks, 1);

  // The check ends; the next one comes six hours after it.
  end_job([&](UpdateStatus& u) { u.last_checked = rig.clock->now() - Engine::kUpdateCheckSeconds + 20; });
  rig.run_for(15s);
  EXPECT_EQ(checks, 1);
  rig.run_for(10s);
  EXPECT_EQ(checks, 2);

  // A version was found: an install, not another check.
  end_job([&](UpdateStatus& u) {
    u.available = "2.0.0";
    u.last_checked = rig.clock->now() - 2 * Engine::kUpdateCheckSeconds;
  });
  rig.run_for(6s);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(checks, 2);

  // Installing not allowed: the version waits for the user.
  rig.change([](Settings& s) { s.updates.install = false; });
  end_job([](UpdateStatus&) {});
  rig.run_for(30s);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(checks, 2);

  // Checks switched off: nothing at all.
  rig.change([](Settings& s) { s.updates.check = false; });
  end_job([](UpdateStatus& u) { u.available.reset(); u.last_checked.reset(); });
  rig.run_for(30s);
  EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace ambrelle
