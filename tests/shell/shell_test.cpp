#include "shell/shell.hpp"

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

struct Answer {
  std::optional<std::string> value;
  std::optional<std::string> error;
};

class ShellTest : public ::testing::Test {
 protected:
  void install(bool pinned = false) {
    shell = Shell::create({.pin_popovers = pinned, .threads = threads});
    shell->connect(hooks);
    for (const WindowOptions& options : program_windows()) ASSERT_TRUE(fw.create_window(options));
    ASSERT_TRUE(shell->install(fw));
  }

  Answer call(const std::string& command, const std::string& args, const DisplayNames& names = {}) {
    Answer answer;
    Invocation invocation{"panel", command, args, [&](std::string v) { answer.value = v; },
                          [&](std::string e) { answer.error = e; }};
    EXPECT_TRUE(shell->serve(invocation, names)) << command;
    return answer;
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

TEST_F(ShellTest, WindowCommandsDecodeTheirArguments) {
  install();
  EXPECT_EQ(call("fit_window", R"({"label":"menu","height":10})").value, "72.0");
  EXPECT_EQ(fw.fake("menu")->rect.width, 232);
  EXPECT_EQ(call("fit_window", R"({"label":"panel","height":250.5})").value, "250.5");
  EXPECT_EQ(call("fit_window", R"({"label":"nowhere","height":7})").value, "7.0");
  EXPECT_EQ(call("fit_window", R"({"label":"panel","height":null})").value, "null");
  EXPECT_EQ(call("fit_window", R"({"label":"panel"})").error,
            "command fit_window missing required key height");
  EXPECT_EQ(call("fit_window", R"({"label":"panel","height":"7"})").error,
            "invalid args `height` for command `fit_window`: expected a number");
  EXPECT_EQ(call("close_popover", R"({"label":3})").error,
            "invalid args `label` for command `close_popover`: expected a string");
  EXPECT_EQ(call("close_popover", "[1]").error,
            "invalid args for command `close_popover`: not a JSON object");

  EXPECT_EQ(call("close_popover", R"({"label":"settings"})").value, "null");
  EXPECT_TRUE(log.contains("nothing to close for settings"));

  EXPECT_EQ(call("open_settings", R"({"section":"monitors"})").value, "null");
  EXPECT_TRUE(fw.fake("settings")->shown);
  EXPECT_EQ(fw.fake("settings")->events.back().second, "\"monitors\"");
  EXPECT_EQ(call("open_settings", R"({"section":null})").value, "null");
  EXPECT_EQ(call("open_settings", "{}").value, "null");
  EXPECT_EQ(fw.fake("settings")->events.size(), 1u);

  EXPECT_EQ(call("open_panel", "{}").value, "null");
  EXPECT_TRUE(fw.fake("panel")->shown);

  Invocation other{"panel", "get_state", "{}", [](std::string) { FAIL(); },
                   [](std::string) { FAIL(); }};
  EXPECT_FALSE(shell->serve(other, {}));
}

TEST_F(ShellTest, IdentifyTakesTheEngineDisplaysOrItsError) {
  install();
  EXPECT_EQ(call("identify_displays", "{}",
                 [] { return Result<std::vector<std::string>>(fail("poisoned")); })
                .error,
            "poisoned");
  EXPECT_EQ(threads->waiting(), 0u);
  EXPECT_EQ(call("identify_displays", "{}",
                 [] {
                   return Result<std::vector<std::string>>({"a", "b"});
                 })
                .value,
            "null");
  ASSERT_TRUE(threads->run_next());
  EXPECT_EQ(fw.created.size(), 3u + 2u);
}

}  // namespace
}  // namespace ambrelle
