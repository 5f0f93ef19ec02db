// The screen colour in simulated time: pauses, manual colours put back at
// start, the colour bookkeeping shared with the colour commands, and a
// display whose driver will not show its ramp.

#include <cmath>
#include <filesystem>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::steady_settings;

TEST(EngineColourTest, APauseGoesNeutralAndTheResumeGlidesBackQuickly) {
  Rig rig;
  rig.engine->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 3400) && rig.shows("b", 3400); }, 30s));
  EXPECT_TRUE(rig.settings().color_applied);

  rig.change([](Settings& s) { s.warmth_pause = WarmthPause{}; });  // indefinite, every display
  rig.engine->wake();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows_neutral("a") && rig.shows_neutral("b"); }, 1s));
  EXPECT_TRUE(rig.status().manual_colours().empty());
  EXPECT_FALSE(rig.settings().color_applied);
  EXPECT_TRUE(rig.state.colour->guarded_ids().empty());

  rig.change([](Settings& s) { s.warmth_pause.reset(); });
  rig.engine->wake();
  std::vector<std::uint16_t> seen{kNeutralKelvin};
  const auto resumed_at = rig.clock->elapsed();
  ASSERT_TRUE(rig.run_until(
      [&] {
        auto kelvin = rig.applied_kelvin("a");
        if (kelvin && *kelvin != seen.back()) seen.push_back(*kelvin);
        return kelvin == 3400;
      },
      5s));
  EXPECT_LE(rig.clock->elapsed() - resumed_at, 3s);
  // Gradual: several steps, each at most what 100 ms allows at the quick
  // pace (the whole mired range in 3 s), rounding aside.
  EXPECT_GE(seen.size(), 4u);
  const double limit = Engine::kMiredRange * 0.1 / 3 + 0.5;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i], seen[i - 1]);
    EXPECT_LE(1e6 / seen[i] - 1e6 / seen[i - 1], limit) << seen[i - 1] << " to " << seen[i];
  }
  EXPECT_TRUE(rig.shows("a", 3400));
  EXPECT_TRUE(rig.settings().color_applied);
}

TEST(EngineColourTest, AManualColourIsPutBackAtStartWhenTheScheduleDoesNotSetTheColour) {
  struct Case {
    const char* name;
    Setting warmth;
    bool paused;
    bool put_back;
    std::uint16_t shown;  // on a, once the colour steps have run; 6500 for neutral
  };
  const Setting neutral{6500, 6500, {}};
  const Setting warm{3400, 3400, {}};
  for (const Case& c :
       {Case{"unscheduled", neutral, false, true, 4000},
        Case{"scheduled", warm, false, false, 3400}, Case{"paused", neutral, true, false, 6500}}) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    Settings settings = steady_settings();
    settings.configuration.warmth = c.warmth;
    settings.displays["a"].manual_color = 4000;
    if (c.paused) settings.displays["a"].warmth_pause = WarmthPause{};
    Rig rig(settings);
    rig.engine->begin();

    EXPECT_EQ(log.contains("[ambrelle_lib::engine][INFO] putting a back to 4000 K"), c.put_back);
    if (c.put_back) {
      EXPECT_TRUE(rig.shows("a", 4000));
      EXPECT_EQ(rig.applied_kelvin("a"), 4000);
      EXPECT_TRUE(rig.settings().color_applied);
    }
    rig.run_for(30s);
    if (c.shown == kNeutralKelvin) {
      EXPECT_TRUE(rig.shows_neutral("a"));
    } else {
      EXPECT_TRUE(rig.shows("a", c.shown));
    }
  }
}

TEST(EngineColourTest, TheBookkeepingFollowsEachOutcomeAndTheColourStateFollowsIt) {
  Settings settings = steady_settings();
  settings.configuration.warmth = {6500, 6500, {}};
  Rig rig(settings);
  rig.engine->begin();

  struct Case {
    ColorOutcome outcome;
    std::optional<std::uint16_t> kelvin;  // recorded afterwards
    bool refused;
  };
  for (const Case& c :
       {Case{ColorOutcome::Applied, 3000, false},
        Case{ColorOutcome::Refused, 3000, true},  // still shows what it showed
        Case{ColorOutcome::NotApplied, 3000, true}, Case{ColorOutcome::Deferred, 2500, false}}) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    rig.engine->record_colour("a", c.outcome == ColorOutcome::Deferred ? 2500 : 3000, c.outcome);
    EXPECT_EQ(rig.applied_kelvin("a"), c.kelvin);
    EXPECT_EQ(rig.status().refused("a"), c.refused);
    EXPECT_TRUE(rig.settings().color_applied);
  }

  rig.engine->record_colour("b", 5000, ColorOutcome::Refused);
  rig.engine->forget_colour("a");
  EXPECT_FALSE(rig.applied_kelvin("a"));
  EXPECT_TRUE(rig.status().refused("b"));
  EXPECT_FALSE(rig.settings().color_applied);

  rig.engine->record_colour("a", 3000, ColorOutcome::Applied);
  rig.engine->forget_all_colours();
  EXPECT_TRUE(rig.status().manual_colours().empty());
  EXPECT_TRUE(rig.status().refused_set().empty());
  EXPECT_FALSE(rig.settings().color_applied);
}

TEST(EngineColourTest, RestoreAllPutsEveryDisplayBackToItsOwnColour) {
  testing::LogCapture log;
  Rig rig;
  rig.engine->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 3400) && rig.shows("b", 3400); }, 30s));

  rig.engine->restore_all();
  EXPECT_TRUE(rig.shows_neutral("a"));
  EXPECT_TRUE(rig.shows_neutral("b"));
  EXPECT_TRUE(rig.status().manual_colours().empty());
  EXPECT_FALSE(rig.settings().color_applied);
  EXPECT_EQ(log.matching("restored the screen colour").size(), 1u);
  EXPECT_TRUE(
      log.contains("[ambrelle_lib::engine][INFO] restored the screen colour on 2 display(s)"));

  // At exit nothing is applied again afterwards.
  rig.signals.exiting.leave_for_good();
  rig.run_for(10s);
  EXPECT_TRUE(rig.shows_neutral("a"));
}

TEST(EngineColourTest, RestoreAllReachesADisplayTheLastScanDidNotList) {
  // The guard put the colour back on b after the scan that lost it (its X
  // server came back): quitting before the next scan still restores it.
  Rig rig;
  rig.engine->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 3400) && rig.shows("b", 3400); }, 30s));
  rig.edit_status([](EngineStatus& status) {
    auto listed = status.color_displays();
    std::erase_if(listed, [](const hw_color::ColorDisplay& d) { return d.id == "b"; });
    status.set_color_displays(listed);
  });

  rig.engine->restore_all();
  EXPECT_TRUE(rig.shows_neutral("a"));
  EXPECT_TRUE(rig.shows_neutral("b"));
  EXPECT_TRUE(rig.state.colour->guarded_ids().empty());
}

TEST(EngineColourTest, AColourStateThatCannotBeSavedIsKeptInMemoryWithOneWarning) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "");
  testing::LogCapture log;
  Rig rig(steady_settings(), dir / "file" / "settings.json");  // its folder is a file
  rig.engine->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 3400); }, 30s));
  EXPECT_TRUE(rig.settings().color_applied);
  EXPECT_EQ(log.matching("[ambrelle_lib::engine][WARN] could not record the colour state: ").size(),
            1u);
}

TEST(EngineColourTest, ADisplayThatWillNotShowItsRampIsMarkedRefusedAndAskedAgainAfterAWake) {
  testing::LogCapture log;
  Rig rig;
  rig.desk->set("a", Metric::Brightness, 20);  // a long glide: a colour step every 100 ms
  rig.screen->edit([](testing::Screen& s) { s.ignore = true; });
  rig.engine->begin();
  rig.run_for(10s);
  EXPECT_TRUE(rig.status().refused("a"));
  EXPECT_FALSE(rig.applied_kelvin("a"));
  EXPECT_FALSE(rig.settings().color_applied);
  // Asked once, not on every step.
  EXPECT_EQ(rig.screen->applies, 2);
  EXPECT_EQ(
      log.matching("[ambrelle_lib::color_service][WARN] Windows accepted the ramp for `a`").size(),
      1u);

  rig.screen->edit([](testing::Screen& s) { s.ignore = false; });
  rig.run_for(30s);
  EXPECT_FALSE(rig.shows("a", 3400));
  rig.engine->wake();  // the user changed something
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 3400); }, 5s));
  EXPECT_FALSE(rig.status().refused("a"));
}

TEST(EngineColourTest, AFailedColourWriteWaitsForTheNextDisplayCheckAndWarnsOnce) {
  testing::LogCapture log;
  Rig rig;
  rig.desk->set("a", Metric::Brightness, 20);  // a long glide: a colour step every 100 ms
  rig.screen->edit([](testing::Screen& s) { s.refuse = true; });
  rig.engine->begin();
  rig.run_for(4s);                    // before the first display check
  EXPECT_EQ(rig.screen->applies, 2);  // "a" and "b", once each
  rig.run_for(12s);                   // three display checks: each display is asked once at each
  EXPECT_LE(rig.screen->applies, 2 + 2 * 3);
  EXPECT_EQ(log.matching("could not set the colour on a: ").size(), 1u);
  EXPECT_FALSE(rig.applied_kelvin("a"));

  rig.screen->edit([](testing::Screen& s) { s.refuse = false; });
  ASSERT_TRUE(
      rig.run_until([&] { return rig.shows("a", 3400); }, 20s));  // a display check, then a glide
  // A new failure after a success is worth a new warning.
  rig.screen->edit([](testing::Screen& s) { s.refuse = true; });
  rig.change([](Settings& s) { s.configuration.warmth = {3000, 3000, {}}; });
  rig.engine->wake();
  rig.run_for(6s);
  EXPECT_EQ(log.matching("could not set the colour on a: ").size(), 2u);
}

// A display that turns HDR on keeps no colour of ours: the scan that finds
// it drops its colour and its guard, the schedule leaves it alone, and the
// colour counts as applied only while another display shows one. Turned
// off, it gets the scheduled colour again.
TEST(EngineColourTest, ADisplayWithHdrOnIsNotWarmAndGetsItsColourBackWhenHdrGoesOff) {
  Rig rig;
  rig.begin_settled();
  auto set_hdr = [&](std::set<DisplayId> ids) {
    rig.screen->edit([&](testing::Screen& s) { s.hdr = std::move(ids); });
    rig.engine->rescan();
  };

  set_hdr({"b"});
  EXPECT_FALSE(rig.applied_kelvin("b"));
  EXPECT_EQ(rig.state.colour->guarded_ids(), (std::vector<DisplayId>{"a"}));
  EXPECT_TRUE(rig.settings().color_applied);  // a is still warm
  const int applies = rig.screen->applies;
  rig.run_for(30s);
  EXPECT_EQ(rig.screen->applies, applies);
  EXPECT_FALSE(rig.applied_kelvin("b"));

  set_hdr({"a", "b"});
  EXPECT_TRUE(rig.status().manual_colours().empty());
  EXPECT_FALSE(rig.settings().color_applied);
  rig.engine->restore_all();
  EXPECT_EQ(rig.screen->restores, 0);  // nothing of ours to take back

  // Leaving HDR, the system shows the display's own colour.
  rig.screen->edit([](testing::Screen& s) { s.shown.erase("b"); });
  set_hdr({"a"});
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("b", 3400); }, 30s));
  EXPECT_EQ(rig.applied_kelvin("b"), 3400);
  EXPECT_TRUE(rig.settings().color_applied);
}

}  // namespace
}  // namespace ambrelle
