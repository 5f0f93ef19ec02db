// The Windows rule for "full-screen", on the facts its watcher gathers.

#include "foreground/foreground.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

// Direct3D full-screen and presentation mode count whatever the window's size, Busy counts only
// when the window covers the whole monitor, and the remaining states do not count even then.
TEST(ForegroundRuleTest, WhatCountsAsFullScreen) {
  // Edges are left, top, right, bottom. With a left edge of 1920, the window {0, 0, 1920, 1080}
  // has the monitor's size but not its place, so comparing sizes alone would fail that case.
  const ScreenRect monitor{1920, 0, 3840, 1080};  // the second of two screens
  struct Case {
    const char* name;
    std::optional<NotificationState> state;
    ScreenRect window;
    bool fullscreen;
  } cases[] = {
      {"Direct3D full-screen", NotificationState::RunningD3dFullScreen, {0, 0, 10, 10}, true},
      {"presentation mode", NotificationState::PresentationMode, {0, 0, 10, 10}, true},
      {"busy, covering its monitor", NotificationState::Busy, {1920, 0, 3840, 1080}, true},
      {"busy, beyond its monitor's edges", NotificationState::Busy, {1910, -10, 3850, 1090}, true},
      {"busy, a pixel short", NotificationState::Busy, {1920, 0, 3840, 1079}, false},
      {"busy, on the other screen", NotificationState::Busy, {0, 0, 1920, 1080}, false},
      {"accepting notifications, covering",
       NotificationState::AcceptsNotifications,
       {1920, 0, 3840, 1080},
       false},
      {"quiet time", NotificationState::QuietTime, {1920, 0, 3840, 1080}, false},
      {"an app of the new kind", NotificationState::App, {1920, 0, 3840, 1080}, false},
      {"the shell did not answer", std::nullopt, {1920, 0, 3840, 1080}, false},
  };
  for (const auto& c : cases) {
    WindowFacts facts{true, c.state, c.window, monitor, "game.exe"};
    const Foreground front = foreground_from(facts);
    EXPECT_EQ(front.fullscreen, c.fullscreen) << c.name;
  }
}

TEST(ForegroundRuleTest, NamesTheProgramAndNothingWithoutAWindow) {
  WindowFacts facts{true, NotificationState::Busy, {0, 0, 800, 600}, {0, 0, 1920, 1080}, "vlc.exe"};
  EXPECT_EQ(foreground_from(facts), (Foreground{false, "vlc.exe"}));
  // A monitor that could not be read is covered by nothing.
  facts.window = {};
  // Both rectangles are now equal, so a bare edge comparison would report the window as covering
  // its monitor.
  facts.monitor = {};
  EXPECT_EQ(foreground_from(facts), (Foreground{false, "vlc.exe"}));
  // With no window, neither the state, which otherwise counts at any size, nor the program name
  // reaches the result.
  facts = {false, NotificationState::RunningD3dFullScreen, {}, {}, "x.exe"};
  EXPECT_EQ(foreground_from(facts), Foreground{});

  // Either kind of slash ends the folder part; a name without one comes back whole.
  EXPECT_EQ(file_name_of("C:\\Program Files\\VideoLAN\\vlc.exe"), "vlc.exe");
  EXPECT_EQ(file_name_of("/usr/bin/mpv"), "mpv");
  EXPECT_EQ(file_name_of("mpv"), "mpv");
}

}  // namespace
}  // namespace ambrelle
