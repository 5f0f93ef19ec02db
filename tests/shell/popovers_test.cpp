/*
 * Drives Popovers against a fake framework and fake threads, so no real window opens and no real
 * time passes. A popover opens only once its document has reported a height through fit, or once
 * the grace timer has run out; until then the request is pending. The tests follow that wait, the
 * cancelling of it, the placement on two screens of different scale, and the swap between panel
 * and menu. The grace timer runs only when a test calls run_next.
 */
#include "shell/popovers.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fake_framework.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::FakeFramework;
using testing::FakeThreads;
using testing::LogCapture;

// Members are destroyed in reverse order, so popovers goes before the framework it was created on,
// and the log capture, built first, outlives them all.
class PopoversTest : public ::testing::Test {
 protected:
  PopoversTest() {
    fw.add_window("panel", 360, 220);
    fw.add_window("menu", 232, 220);
    fw.add_window("settings", 900, 660);
    popovers = Popovers::create(fw, {threads, 10s});
  }

  Rect rect(const std::string& label) { return fw.fake(label)->rect; }
  bool shown(const std::string& label) { return fw.fake(label)->shown; }
  // The document of `label` reports its content height.
  double draw(const std::string& label, double height = 220) {
    // Gives back the height that was applied after clamping, or the request itself when nothing
    // could be applied.
    return popovers->fit(label, height);
  }

  LogCapture log;
  FakeFramework fw;
  std::shared_ptr<FakeThreads> threads = std::make_shared<FakeThreads>();
  std::shared_ptr<Popovers> popovers;
};

TEST_F(PopoversTest, WaitsHiddenUntilTheDocumentReportsItsSize) {
  popovers->open_panel(Point{10, 1050});
  EXPECT_FALSE(shown("panel"));
  EXPECT_TRUE(popovers->is_pending("panel"));
  EXPECT_TRUE(log.contains("panel has nothing on it yet; it will open when it has"));
  EXPECT_EQ(threads->started, std::vector<std::string>{"lumo-popover-grace"});

  // The report both sizes the window and releases the pending open, using the click recorded by
  // open_panel: 10 − 180 is left of the margin, so x is 8.
  EXPECT_EQ(draw("panel", 300), 300);
  EXPECT_FALSE(popovers->is_pending("panel"));
  EXPECT_TRUE(shown("panel"));
  EXPECT_TRUE(fw.fake("panel")->focused);
  EXPECT_EQ(rect("panel"), (Rect{8, 1032 - 300, 360, 300}));

  // Drawn once, it opens at once from then on.
  popovers->hide("panel");
  popovers->open_panel(Point{1000, 1050});
  EXPECT_TRUE(shown("panel"));
  EXPECT_EQ(rect("panel").x, 820);
}

TEST_F(PopoversTest, HidingCancelsAShowThatWaits) {
  popovers->open_panel(Point{10, 1050});
  popovers->hide("panel");
  EXPECT_FALSE(popovers->is_pending("panel"));
  // The report still arrives after the hide, but with no request pending it must not open the
  // window. The timer is already running as well, and its end must find nothing to open.
  draw("panel");
  EXPECT_FALSE(shown("panel"));
  ASSERT_TRUE(threads->run_next());  // the grace period ends
  EXPECT_FALSE(shown("panel"));
}

// The first open starts the timer, and hiding the menu does not stop it; the second open waits on
// that same timer.
TEST_F(PopoversTest, GracePeriodOpensWhatNeverDrewOnce) {
  popovers->open_menu(Point{1000, 1050});
  popovers->hide("menu");
  popovers->open_menu(Point{1000, 1050});
  EXPECT_EQ(threads->started.size(), 1u) << "the timer starts only once";
  EXPECT_FALSE(shown("menu"));

  ASSERT_TRUE(threads->run_next());
  EXPECT_EQ(threads->sleeps, std::vector<std::chrono::milliseconds>{10s});
  EXPECT_TRUE(shown("menu"));
  EXPECT_TRUE(log.contains("[WARN] menu never drew anything; opening it as it is"));
  EXPECT_EQ(rect("menu"), (Rect{1000 - 116, 1032 - 220, 232, 220}));

  // Both popovers count as drawn afterwards; no second timer.
  popovers->open_panel(Point{1000, 1050});
  // The panel never called fit, yet it opens without waiting, because the end of the grace period
  // released both popovers.
  EXPECT_TRUE(shown("panel"));
  EXPECT_FALSE(shown("menu"));
  EXPECT_EQ(threads->started.size(), 1u);
}

// Without a timer, a document that never reports would leave the panel hidden for good, so a
// refused thread opens it straight away.
TEST_F(PopoversTest, TimerThatCannotStartOpensAtOnce) {
  threads->refuse = true;
  popovers->open_panel(Point{1000, 1050});
  EXPECT_TRUE(
      log.contains("[WARN] could not start the popover timer: Resource temporarily unavailable"));
  EXPECT_TRUE(shown("panel"));
}

TEST_F(PopoversTest, FitClampsAndLogs) {
  EXPECT_EQ(draw("panel", 20), 72);
  EXPECT_EQ(rect("panel").height, 72);
  EXPECT_TRUE(log.contains("[DEBUG] panel fit: asked 20.0, applied 72.0"));
  EXPECT_EQ(draw("menu", 1000), 640);
  // The menu was never opened, but fit places it too. With no click recorded it goes to the
  // right-hand end: x = 1920 − 232 − 8 = 1680, y = 1032 − 640 = 392.
  EXPECT_EQ(rect("menu"), (Rect{1920 - 232 - 8, 1032 - 640, 232, 640}));
}

TEST_F(PopoversTest, FitThatCannotApplyReturnsTheRequestUnchanged) {
  const auto calls_before = fw.fake("panel")->calls.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(popovers->fit("panel", nan)));
  EXPECT_EQ(popovers->fit("panel", std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(popovers->fit("nowhere", 20), 20);
  fw.fake("panel")->fail_resize = true;
  EXPECT_EQ(popovers->fit("panel", 20), 20);
  EXPECT_TRUE(log.contains("[DEBUG] could not resize panel: the window refused its size"));
  // The count covers all four attempts: neither the bad numbers, the unknown label nor the refused
  // resize may leave a call on the panel.
  EXPECT_EQ(fw.fake("panel")->calls.size(), calls_before);
  // None of these counted as a drawing.
  popovers->open_panel(std::nullopt);
  EXPECT_FALSE(shown("panel"));
}

TEST_F(PopoversTest, PlacesOnTheScaledScreenInPhysicalPixels) {
  draw("panel");
  // The panel sits on the primary (scale 1) until it moves onto the second
  // screen (scale 1.5), which resizes it to 540×330; it is placed again.
  popovers->open_panel(Point{4400, 1400});
  // The click at 4400 wants x = 4400 − 270 = 4130, past the right limit of 3932. Placing with the
  // old width of 360 would have left the panel at 4112, running off the screen once it grew to
  // 540.
  EXPECT_EQ(rect("panel"), (Rect{1920 + 2560 - 540 - 8, 1368 - 330, 540, 330}));
  // On that screen, a fit asks for logical pixels.
  draw("panel", 300);
  // 300 logical pixels × 1.5 = 450 physical, and the bottom edge stays put: y = 1368 − 450 = 918.
  EXPECT_EQ(rect("panel"), (Rect{3932, 1368 - 450, 540, 450}));
}

TEST_F(PopoversTest, TheMonitorIsTheOneUnderTheClick) {
  draw("panel");
  popovers->open_panel(Point{4400, 1400});
  // Now on the scale-1.5 screen; a click near that screen's left edge keeps
  // the panel there, 8 pixels in.
  popovers->open_panel(Point{2100, 1400});
  // 2100 − 270 = 1830 lies on the other screen, so the margin holds it at 1920 + 8.
  EXPECT_EQ(rect("panel").x, 1928);
  // A click on the primary brings it back at scale 1.
  popovers->open_panel(Point{1000, 1050});
  EXPECT_EQ(rect("panel"), (Rect{820, 1032 - 220, 360, 220}));
}

TEST_F(PopoversTest, WithoutAMonitorUnderTheAnchor) {
  draw("panel");
  // Off every screen: the window's own monitor.
  popovers->open_panel(Point{-500, 1050});
  // That monitor is the primary here; −500 − 180 is cut to the margin of 8.
  EXPECT_EQ(rect("panel"), (Rect{8, 812, 360, 220}));
  // No anchor: the right-hand end of the primary.
  popovers->open_panel(std::nullopt);
  EXPECT_EQ(rect("panel"), (Rect{1552, 812, 360, 220}));
  // No primary either: it stays where it is.
  fw.primary = 5;
  popovers->open_panel(std::nullopt);
  EXPECT_EQ(rect("panel"), (Rect{1552, 812, 360, 220}));
}

TEST_F(PopoversTest, OpeningOneHidesTheOtherAndTheMenuLendsItsAnchor) {
  draw("panel");
  draw("menu");
  popovers->open_panel(Point{500, 1050});
  popovers->open_menu(Point{1200, 1050});
  EXPECT_FALSE(shown("panel"));
  EXPECT_TRUE(shown("menu"));
  popovers->open_panel_from_menu();
  EXPECT_FALSE(shown("menu"));
  EXPECT_TRUE(shown("panel"));
  // The x comes from the menu's click at 1200, not from the panel's earlier one at 500, which
  // would give 320.
  EXPECT_EQ(rect("panel").x, 1200 - 180);
  EXPECT_EQ(popovers->anchor("panel"), (Point{1200, 1050}));
  // Opening without a point forgets the recorded one.
  popovers->open_panel(std::nullopt);
  EXPECT_EQ(popovers->anchor("panel"), std::nullopt);
}

// Settings is no popover: it opens without a fit and without waiting, and takes the open menu off
// the screen.
TEST_F(PopoversTest, OpenSettingsSendsTheSectionThenShows) {
  draw("menu");
  popovers->open_menu(Point{1000, 1050});
  fw.fake("settings")->minimized = true;
  popovers->open_settings("location");
  EXPECT_FALSE(shown("menu"));
  auto settings = fw.fake("settings");
  ASSERT_EQ(settings->events.size(), 1u);
  // The payload is JSON, so the quotes belong to the string.
  EXPECT_EQ(settings->events[0],
            (std::pair<std::string, std::string>{"lumo://settings-section", "\"location\""}));
  EXPECT_EQ(settings->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_FALSE(settings->minimized);

  popovers->open_settings(std::nullopt);
  // Without a section no event goes out, so the count stays at one.
  EXPECT_EQ(settings->events.size(), 1u);
}

TEST_F(PopoversTest, MissingWindowsAndOtherLabels) {
  // close acts on the popovers only; for another label it logs and leaves the window untouched.
  popovers->close("settings");
  EXPECT_TRUE(log.contains("[DEBUG] nothing to close for settings"));
  EXPECT_TRUE(fw.fake("settings")->calls.empty());

  fw.open_windows.erase("panel");
  fw.open_windows.erase("settings");
  popovers->open_panel(Point{10, 10});
  EXPECT_TRUE(log.contains("[ERROR] the panel window is missing"));
  // A missing window must not leave a request pending that nothing could fulfil.
  EXPECT_FALSE(popovers->is_pending("panel"));
  popovers->open_settings("general");
  EXPECT_TRUE(log.contains("[ERROR] the settings window is missing"));
}

}  // namespace
}  // namespace ambrelle
