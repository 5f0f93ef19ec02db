#include "shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <optional>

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
  void install(bool pinned = false) {
    shell = Shell::create({.pin_popovers = pinned, .threads = threads});
    shell->connect(hooks);
    for (const WindowOptions& options : program_windows()) ASSERT_TRUE(fw.create_window(options));
    ASSERT_TRUE(shell->install(fw));
  }

  testing::LogCapture log;
  FakeFramework fw;
  std::shared_ptr<FakeThreads> threads = std::make_shared<FakeThreads>();
  FrameworkHooks hooks;
  std::shared_ptr<Shell> shell;
};

TEST_F(ShellTest, HooksReachTheTrayAndThePopovers) {
  install();
  EXPECT_EQ(fw.tray_id, "ambrelle");
  shell->popovers().fit("panel", 200);
  hooks.on_tray_click({MouseButton::Left, {1000, 1050}});
  EXPECT_TRUE(fw.fake("panel")->shown);
  hooks.on_window_event("panel", WindowEvent::FocusLost);
  EXPECT_FALSE(fw.fake("panel")->shown);

  shell->popovers().open_settings(std::nullopt);
  hooks.on_window_event("settings", WindowEvent::FocusLost);
  EXPECT_TRUE(fw.fake("settings")->shown);
  hooks.on_window_event("settings", WindowEvent::CloseRequested);
  EXPECT_FALSE(fw.fake("settings")->shown);
  EXPECT_FALSE(fw.fake("settings")->closed);
}

TEST_F(ShellTest, PinnedPopoversStayOnFocusLossButCloseOnRequest) {
  install(true);
  shell->popovers().fit("menu", 200);
  hooks.on_tray_click({MouseButton::Right, {1000, 1050}});
  hooks.on_window_event("menu", WindowEvent::FocusLost);
  EXPECT_TRUE(fw.fake("menu")->shown);
  hooks.on_window_event("menu", WindowEvent::CloseRequested);
  EXPECT_FALSE(fw.fake("menu")->shown);
}

TEST_F(ShellTest, HooksBeforeInstallAreIgnored) {
  shell = Shell::create({.threads = threads});
  shell->connect(hooks);
  hooks.on_tray_click({MouseButton::Left, {1000, 1050}});
  hooks.on_window_event("panel", WindowEvent::FocusLost);
  EXPECT_FALSE(fw.tray_id);
}

TEST_F(ShellTest, ProgramWindowsFollowTheWindowTable) {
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
    threads->sleep_for(std::chrono::hours(1));
    done = true;
  }));
  threads->stop();
  EXPECT_TRUE(done);
  EXPECT_FALSE(threads->start("test-late", [] {}));
}

}  // namespace
}  // namespace ambrelle
