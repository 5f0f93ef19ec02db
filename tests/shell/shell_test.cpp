/*
 * Tests the Shell as the place where tray clicks and window events come in and are passed to the
 * tray and the popovers. The fixture creates the program's windows in a fake framework, installs
 * the shell on it and supplies a clock that moves only when a test changes it. Much of the work is
 * about order: a click that follows a focus loss may mean close or open, depending on the
 * configured interval. The last test uses real threads to check how they are stopped.
 */
#include "shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake_framework.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using testing::FakeFramework;
using testing::FakeThreads;

class ShellTest : public ::testing::Test {
 protected:
  // Call once at the start of a test. The windows are created before the shell is installed. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void install(bool pinned = false, std::chrono::milliseconds tray_click_after_focus_loss = 0ms) {
    shell = Shell::create({.pin_popovers = pinned,
                           .threads = threads,
                           .now = [this] { return now; },
                           .tray_click_after_focus_loss = tray_click_after_focus_loss});
    for (const WindowOptions& options : program_windows()) ASSERT_TRUE(fw.create_window(options));
    ASSERT_TRUE(shell->install(fw));
  }

  testing::LogCapture log;
  FakeFramework fw;
  std::shared_ptr<FakeThreads> threads = std::make_shared<FakeThreads>();
  std::shared_ptr<Shell> shell;
  std::chrono::steady_clock::time_point now{};  // the popovers' clock
};

TEST_F(ShellTest, TrayClicksAndWindowEventsReachTheTrayAndThePopovers) {
  install();
  EXPECT_EQ(fw.tray_id, "ambrelle");
  // Counts as the document's first report; without it the click would leave the panel pending, not
  // shown.
  shell->popovers().fit("panel", 200);
  shell->on_tray_click({MouseButton::Left, {1000, 1050}});
  EXPECT_TRUE(fw.fake("panel")->shown);
  shell->on_window_event("panel", WindowEvent::FocusLost);
  EXPECT_FALSE(fw.fake("panel")->shown);

  shell->popovers().open_settings(std::nullopt);
  shell->on_window_event("settings", WindowEvent::FocusLost);
  // Losing focus hides a popover but not the settings window. A close request hides settings
  // without closing it, so the same window can be shown again.
  EXPECT_TRUE(fw.fake("settings")->shown);
  shell->on_window_event("settings", WindowEvent::CloseRequested);
  EXPECT_FALSE(fw.fake("settings")->shown);
  EXPECT_FALSE(fw.fake("settings")->closed);
}

// On Windows a click on the tray icon first takes the focus from the open
// popover (which hides) and only then arrives: that click closes it.
TEST_F(ShellTest, ATrayClickRightAfterItsPopoverLostFocusLeavesItClosed) {
  struct Case {
    const char* popover;
    MouseButton button;
    std::chrono::milliseconds after;
    bool shown_again;
  };
  // The interval is exclusive at its end: a click after 299 ms is swallowed, one after 300 ms
  // opens the popover again.
  const Case cases[] = {
      {"panel", MouseButton::Left, 0ms, false},   {"panel", MouseButton::Left, 299ms, false},
      {"panel", MouseButton::Left, 300ms, true},  {"panel", MouseButton::Left, 5s, true},
      {"menu", MouseButton::Right, 120ms, false}, {"menu", MouseButton::Right, 2s, true},
  };
  install(false, 300ms);
  shell->popovers().fit("panel", 200);
  shell->popovers().fit("menu", 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.popover) + " after " + std::to_string(c.after.count()) + " ms");
    shell->on_tray_click({c.button, {1000, 1050}});
    ASSERT_TRUE(fw.fake(c.popover)->shown);
    shell->on_window_event(c.popover, WindowEvent::FocusLost);
    ASSERT_FALSE(fw.fake(c.popover)->shown);
    // Only the gap between the focus loss and the second click is simulated; all other steps share
    // one instant.
    now += c.after;
    shell->on_tray_click({c.button, {1000, 1050}});
    EXPECT_EQ(fw.fake(c.popover)->shown, c.shown_again);
    // Only the one click counts: the next one opens it as usual.
    if (!c.shown_again) {
      shell->on_tray_click({c.button, {1000, 1050}});
      EXPECT_TRUE(fw.fake(c.popover)->shown);
    }
    // Brings every case back to a hidden popover. A plain hide is not a focus loss, so the first
    // click of the next case opens even though the clock has not moved.
    shell->popovers().hide(c.popover);
  }
  // The other button's popover is not the one that lost focus.
  shell->on_tray_click({MouseButton::Left, {1000, 1050}});
  shell->on_window_event("panel", WindowEvent::FocusLost);
  // No time has passed since the panel lost focus, so the interval alone would swallow this click;
  // it opens because the loss is remembered for the panel and not for the menu.
  shell->on_tray_click({MouseButton::Right, {1000, 1050}});
  EXPECT_TRUE(fw.fake("menu")->shown);
}

// Where the click arrives before the focus moves, a quick click after a focus
// loss elsewhere is a new request and opens the popover.
TEST_F(ShellTest, WithoutTheWindowsOrderAQuickClickAfterAFocusLossOpens) {
  // The default interval is 0 ms, so even a click at the same instant as the focus loss is not
  // swallowed.
  install();
  shell->popovers().fit("panel", 200);
  shell->on_tray_click({MouseButton::Left, {1000, 1050}});
  shell->on_window_event("panel", WindowEvent::FocusLost);
  ASSERT_FALSE(fw.fake("panel")->shown);
  shell->on_tray_click({MouseButton::Left, {1000, 1050}});
  EXPECT_TRUE(fw.fake("panel")->shown);
}

// Pinning switches off hiding on focus loss only; an explicit close request still hides the menu.
TEST_F(ShellTest, PinnedPopoversStayOnFocusLossButCloseOnRequest) {
  install(true);
  shell->popovers().fit("menu", 200);
  shell->on_tray_click({MouseButton::Right, {1000, 1050}});
  shell->on_window_event("menu", WindowEvent::FocusLost);
  EXPECT_TRUE(fw.fake("menu")->shown);
  shell->on_window_event("menu", WindowEvent::CloseRequested);
  EXPECT_FALSE(fw.fake("menu")->shown);
}

TEST_F(ShellTest, EventsBeforeInstallAreIgnored) {
  // The shell has no framework yet, so both events must return without touching a tray or popovers
  // that do not exist.
  shell = Shell::create({.threads = threads});
  shell->on_tray_click({MouseButton::Left, {1000, 1050}});
  shell->on_window_event("panel", WindowEvent::FocusLost);
  EXPECT_FALSE(fw.tray_id);
}

TEST_F(ShellTest, ProgramWindowsFollowTheWindowTable) {
  // The order matters to this test, which finds panel, menu and settings by index.
  const auto windows = program_windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].label, "panel");
  EXPECT_EQ(windows[0].route, "#/panel");
  EXPECT_EQ(windows[0].width, 360);
  EXPECT_TRUE(windows[0].transparent && windows[0].always_on_top && windows[0].skip_taskbar);
  EXPECT_FALSE(windows[0].shadow || windows[0].resizable || windows[0].centered);
  EXPECT_EQ(windows[1].title, "Ambrelle menu");
  EXPECT_EQ(windows[1].width, 232);
  EXPECT_EQ(windows[2].title, "Ambrelle Settings");
  EXPECT_EQ(windows[2].min_size, (Size{680, 520}));
  EXPECT_TRUE(windows[2].centered && windows[2].resizable && windows[2].shadow);
  EXPECT_FALSE(windows[2].transparent || windows[2].always_on_top || windows[2].skip_taskbar);
}

// The shell's own threads end with it: a stop cuts their waits short and
// joins them, so nothing of theirs outlives the framework.
TEST(ShellThreadsTest, StopCutsWaitsShortAndJoins) {
  auto threads = owned_threads();
  std::atomic<bool> done{false};
  ASSERT_TRUE(threads->start("test-sleeper", [&] {
    // stop() may run before the thread gets here. The sleep then has to return at once as well, or
    // the join would wait the full hour.
    threads->sleep_for(std::chrono::hours(1));
    done = true;
  }));
  threads->stop();
  // True only if stop() waited for the thread: the flag is set after the sleep returns.
  EXPECT_TRUE(done);
  // Once stopped, no new thread is accepted, since nothing would be left to join it.
  EXPECT_FALSE(threads->start("test-late", [] {}));
}

}  // namespace
}  // namespace ambrelle
