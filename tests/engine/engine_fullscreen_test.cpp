// Neutral colour while a full-screen program is in front, in simulated time:
// the fast glide to neutral, the schedule's return, the exceptions, and how
// the rule meets pauses, holds and the setting going off.

#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::steady_settings;

// The same colour at both ends of the day keeps the schedule's target still while simulated time
// passes. The one exception is spelled "obs64.exe", which the exceptions test matches against
// other spellings.
Settings fullscreen_settings(std::uint16_t kelvin = 3400) {
  Settings settings = steady_settings();
  settings.configuration.warmth = {kelvin, kelvin, {}};
  settings.neutral_fullscreen = {true, {"obs64.exe"}};
  return settings;
}

// Begins with the scheduled colour on both displays and the watcher running.
void begin_showing(Rig& rig, std::uint16_t kelvin) {
  // Both displays already have the brightness that steady_settings asks for, so no brightness
  // glide mixes with the colour under test.
  rig.desk->set("a", Metric::Brightness, 80);
  rig.desk->set("b", Metric::Brightness, 80);
  rig.engine->begin();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", kelvin) && rig.shows("b", kelvin); }, 60s));
  rig.run_for(10s);
  // Without a running watcher show_in_front() has no listener to call and returns false.
  ASSERT_TRUE(rig.watching_foreground());
}

// A display with no ramp set also counts as neutral, so this holds before the engine has shown any
// colour. The tests therefore wait for the scheduled colour first.
bool both_neutral(Rig& rig) {
  return rig.shows_neutral("a") && rig.shows_neutral("b");
}

TEST(EngineFullscreenTest, GlidesToNeutralWithinASecondAndBackAtTheSchedulesPace) {
  testing::LogCapture log;
  Rig rig(fullscreen_settings(1200));  // the warmest colour: the longest way to neutral
  begin_showing(rig, 1200);
  // Taken once the levels have settled, so any later brightness or contrast write shows up as a
  // difference at the end.
  const auto writes = rig.desk->write_count();

  // The report comes in the middle of an idle wait, as it would.
  rig.clock->advance(2s);
  ASSERT_TRUE(rig.show_in_front({true, "mpv"}));
  const auto shown_at = rig.clock->elapsed();
  // Starts with the colour already shown, so only changes add to it: a jump would leave two
  // entries, and four need at least two values between 1200 and neutral.
  std::vector<std::uint16_t> seen{1200};
  ASSERT_TRUE(rig.run_until(
      [&] {
        // A display without a recorded colour is read as neutral.
        auto kelvin = rig.applied_kelvin("a").value_or(kNeutralKelvin);
        if (kelvin != seen.back()) seen.push_back(kelvin);
        return both_neutral(rig);
      },
      2s));
  EXPECT_LE(rig.clock->elapsed() - shown_at, 1s);
  EXPECT_GE(seen.size(), 4u) << "a glide, not a jump";
  // The neutral colour is the rule's own, so it must not be recorded as one the user set by hand.
  EXPECT_TRUE(rig.status().manual_colours().empty());
  EXPECT_TRUE(log.contains(
      "[ambrelle_lib::engine][INFO] mpv is full-screen in front; the colour goes neutral"));

  // It stays neutral however long the program stays in front.
  rig.run_for(60s);
  EXPECT_TRUE(both_neutral(rig));

  rig.clock->advance(2s);
  // The same program stays in front but is no longer full-screen, which is enough to end the rule.
  ASSERT_TRUE(rig.show_in_front({false, "mpv"}));
  const auto left_at = rig.clock->elapsed();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 1200) && rig.shows("b", 1200); }, 60s));
  // The whole way back at transitionSeconds 30 (the whole range takes 30 s):
  // neither quick (3 s) nor the neutral glide.
  EXPECT_GE(rig.clock->elapsed() - left_at, 20s);
  EXPECT_TRUE(
      log.contains("[ambrelle_lib::engine][INFO] no full-screen program in front any more; "
                   "the colour follows the schedule again"));
  // Levels were never the rule's business.
  EXPECT_EQ(rig.desk->write_count(), writes);
  EXPECT_EQ(rig.known_level("a", Metric::Brightness), 80);
}

// An unknown, empty name still gets neutral colour. The exception "obs64.exe" covers both "OBS64"
// and a full path ending in "obs64.EXE": case, folder and extension make no difference.
TEST(EngineFullscreenTest, OnlyAFullScreenProgramThatIsNoExceptionGetsNeutralColour) {
  struct Case {
    Foreground front;
    bool neutral;
  };
  for (const Case& c :
       {Case{{true, "mpv"}, true}, Case{{true, ""}, true}, Case{{false, "mpv"}, false},
        Case{{true, "OBS64"}, false}, Case{{true, "C:\\Apps\\obs64.EXE"}, false}}) {
    SCOPED_TRACE(c.front.process + (c.front.fullscreen ? " full-screen" : " windowed"));
    Rig rig(fullscreen_settings());
    begin_showing(rig, 3400);
    ASSERT_TRUE(rig.show_in_front(c.front));
    // Longer than the one second the glide may take, so a colour that is still scheduled
    // afterwards was really left alone.
    rig.run_for(2s);
    EXPECT_EQ(both_neutral(rig), c.neutral);
    // Rules out a colour stuck halfway, which would be neither neutral nor 3400.
    EXPECT_EQ(rig.shows("a", 3400), !c.neutral);
  }
}

TEST(EngineFullscreenTest, OffByDefaultNothingWatches) {
  Rig rig;
  rig.begin_settled();
  rig.run_for(30s);
  EXPECT_FALSE(rig.watching_foreground());
  // The listener only tells whether a watcher lives now; the count also rules out one that was
  // started and dropped.
  EXPECT_EQ(rig.watchers_started, 0);
}

TEST(EngineFullscreenTest, SwitchingTheSettingStartsAndDropsTheWatcher) {
  Rig rig;
  rig.begin_settled();
  rig.change([](Settings& s) { s.neutral_fullscreen.enabled = true; });
  rig.engine->wake();
  rig.run_for(1s);
  ASSERT_TRUE(rig.show_in_front({true, "mpv"}));
  ASSERT_TRUE(rig.run_until([&] { return both_neutral(rig); }, 1s));

  rig.change([](Settings& s) { s.neutral_fullscreen.enabled = false; });
  rig.engine->wake();
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 3400) && rig.shows("b", 3400); }, 5s));
  // The fake watcher clears the listener in its destructor, so this shows that the engine
  // destroyed it.
  EXPECT_FALSE(rig.watching_foreground());
  // The last report goes with the watcher, so a stale full-screen program does not linger in the
  // status.
  EXPECT_EQ(rig.status().foreground(), Foreground{});
  EXPECT_EQ(rig.watchers_started, 1);
}

TEST(EngineFullscreenTest, AWatcherThatCannotStartLeavesTheScheduleAlone) {
  testing::LogCapture log;
  Rig rig(fullscreen_settings());
  // Set before the engine begins, since the rig's watcher factory reads it when the engine asks
  // for a watcher.
  rig.watch_fails = "no X display";
  rig.begin_settled();
  rig.run_for(30s);
  EXPECT_FALSE(rig.watching_foreground());
  EXPECT_TRUE(rig.shows("a", 3400));
  EXPECT_TRUE(
      log.contains("[ambrelle_lib::engine][WARN] cannot tell when a full-screen program is in "
                   "front (no X display); the colour follows the schedule"));
  EXPECT_EQ(log.matching("cannot tell when a full-screen program").size(), 1u)
      << "asked once, not every round";
}

// The pause and the full-screen rule each ask for neutral, so the end of one must not bring the
// colour back while the other lasts.
TEST(EngineFullscreenTest, APauseStaysNeutralAfterTheProgramLeaves) {
  Rig rig(fullscreen_settings());
  begin_showing(rig, 3400);
  ASSERT_TRUE(rig.show_in_front({true, "mpv"}));
  ASSERT_TRUE(rig.run_until([&] { return both_neutral(rig); }, 1s));

  rig.change([](Settings& s) { s.warmth_pause = WarmthPause{}; });
  rig.engine->wake();
  rig.run_for(1s);
  ASSERT_TRUE(rig.show_in_front({false, "mpv"}));
  rig.run_for(60s);
  EXPECT_TRUE(both_neutral(rig));

  rig.change([](Settings& s) { s.warmth_pause.reset(); });
  rig.engine->wake();
  EXPECT_TRUE(rig.run_until([&] { return rig.shows("a", 3400) && rig.shows("b", 3400); }, 5s));
}

TEST(EngineFullscreenTest, AHeldManualColourComesBackAfterTheProgramLeaves) {
  Rig rig(fullscreen_settings());
  begin_showing(rig, 3400);
  // As set_color_temperature does it: the ramp, the bookkeeping, the hold.
  rig.engine->record_colour("a", 4500,
                            rig.state.colour->set_ramp("a", hw_color::ramp_for_kelvin(4500)));
  // The length is in minutes, so the hold far outlasts the simulated seconds of this test.
  rig.edit_status([&](EngineStatus& s) { s.start_hold(rig.clock->now(), 120); });
  rig.engine->wake();
  rig.run_for(5s);
  ASSERT_TRUE(rig.shows("a", 4500));

  ASSERT_TRUE(rig.show_in_front({true, "mpv"}));
  ASSERT_TRUE(rig.run_until([&] { return both_neutral(rig); }, 1s));
  ASSERT_TRUE(rig.show_in_front({false, "mpv"}));
  // Each display returns to its own colour: a to the one set by hand, b, which had none, to the
  // schedule's.
  ASSERT_TRUE(rig.run_until([&] { return rig.shows("a", 4500) && rig.shows("b", 3400); }, 5s));
  rig.run_for(30s);  // the hold keeps them
  EXPECT_TRUE(rig.shows("a", 4500));
  EXPECT_TRUE(rig.shows("b", 3400));
}

}  // namespace
}  // namespace ambrelle
