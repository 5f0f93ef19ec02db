// The program's side of ambrelle-windows against the real windows' program on
// an Xvfb of the test's own: it starts with the first request, ends once no
// window has been shown for its linger time, and starts again when needed; a
// program that cannot start fails the request at once, with the reason.

#include "framework/linux/window_host_client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/environment.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

// Last: Xlib defines macros that clash with ordinary names.
#include "linux/x_server.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;

class WindowHostClientTest : public ::testing::Test {
 protected:
  WindowHostClientTest() : wayland_("WAYLAND_DISPLAY", std::nullopt) {
    std::string why;
    server_ = hw_color::testing::XServer::start(hw_color::testing::XServer::Kind::Xvfb, why);
    if (server_ != nullptr) display_.emplace("DISPLAY", server_->display());
  }

  std::unique_ptr<hw_color::testing::XServer> server_;
  testing::ScopedEnv wayland_;
  std::optional<testing::ScopedEnv> display_;
};

TEST_F(WindowHostClientTest, TheWindowsProgramLivesOnlyWhileWindowsAreShownAndALittleAfter) {
  ASSERT_NE(server_, nullptr) << "Xvfb did not start";
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> expected_ends{0}, other_ends{0};
  WindowHostClient client(
      {WINDOW_HOST, 2s, 15s},
      [&](const json& event) {
        std::lock_guard lock(mutex);
        events.push_back(event.value("event", "") + " " + event.value("label", ""));
      },
      [&](bool expected) { ++(expected ? expected_ends : other_ends); });
  auto saw = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), what) != events.end();
  };

  EXPECT_FALSE(client.running());
  EXPECT_FALSE(client.request({{"op", "monitors"}}, /*start=*/false));
  auto monitors = client.request({{"op", "monitors"}});
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ((*monitors)["monitors"].size(), 1u);
  EXPECT_EQ((*monitors)["monitors"][0]["area"]["width"], 1920);
  // Where the pointer is, for the hosts that tell no click's point.
  Display* x = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(x, nullptr);
  XWarpPointer(x, 0, DefaultRootWindow(x), 0, 0, 0, 0, 700, 450);
  XSync(x, False);
  XCloseDisplay(x);
  auto pointer = client.request({{"op", "pointer"}});
  ASSERT_TRUE(pointer) << pointer.error();
  EXPECT_EQ((*pointer)["x"], 700);
  EXPECT_EQ((*pointer)["y"], 450);

  client.set_showing(true);
  ASSERT_TRUE(client.request({{"op", "create"}, {"label", "panel"}, {"route", "#/panel"},
                              {"width", 360}, {"height", 200}, {"popover", true}}));
  ASSERT_TRUE(client.request({{"op", "show"}, {"label", "panel"}}));
  ASSERT_TRUE(eventually([&] { return saw("loaded panel"); }, 20s));
  auto visible = client.request({{"op", "visible"}, {"label", "panel"}});
  ASSERT_TRUE(visible);
  EXPECT_EQ((*visible)["visible"], true);
  auto missing = client.request({{"op", "show"}, {"label", "menu"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "there is no window menu");

  // Shown, it stays past the linger time; hidden, it goes after it.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(client.running());
  ASSERT_TRUE(client.request({{"op", "hide"}, {"label", "panel"}}));
  client.set_showing(false);
  ASSERT_TRUE(eventually([&] { return !client.running(); }, 10s));
  EXPECT_EQ(expected_ends.load(), 1);

  // The next request starts it again, with none of the old windows.
  auto again = client.request({{"op", "visible"}, {"label", "panel"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "there is no window panel");
  EXPECT_TRUE(client.running());
  client.stop();
  EXPECT_FALSE(client.running());
  EXPECT_EQ(expected_ends.load(), 2);
  EXPECT_EQ(other_ends.load(), 0);
  EXPECT_FALSE(client.request({{"op", "monitors"}}));
}

TEST_F(WindowHostClientTest, AWindowsProgramThatCannotStartFailsAtOnce) {
  const struct {
    const char* program;
    const char* error;
  } cases[] = {
      {"/nonexistent/ambrelle-windows",
       "cannot start /nonexistent/ambrelle-windows: No such file or directory"},
      {"/bin/false", "the windows' process could not start"},
  };
  for (const auto& c : cases) {
    WindowHostClient client({c.program, 500ms, 15s}, nullptr, nullptr);
    const auto began = std::chrono::steady_clock::now();
    auto reply = client.request({{"op", "monitors"}});
    ASSERT_FALSE(reply) << c.program;
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.program;
  }
}

// The linger is for a process that waits unused: one that takes long over
// a request (here a stand-in that answers after longer than the linger and
// the wait for a process asked to leave) is not ended while the request
// waits for its answer.
TEST(WindowHostClientLingerTest, ARequestWaitingForItsAnswerOutlastsTheLinger) {
  testing::TempDir dir;
  const auto slow = dir.path() / "slow-windows";
  {
    std::ofstream script(slow);
    script << R"(#!/bin/sh
echo '{"event":"ready"}' >&3
read -r request <&3
id=$(printf '%s' "$request" | sed 's/.*"id":\([0-9]*\).*/\1/')
sleep 4
echo "{\"reply\":$id,\"ok\":true,\"monitors\":[]}" >&3
read -r quit <&3
)";
  }
  std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
  std::atomic<int> expected_ends{0};
  WindowHostClient client({slow, 200ms, 15s}, nullptr, [&](bool expected) { expected_ends += expected; });
  auto monitors = client.request({{"op", "monitors"}});
  ASSERT_TRUE(monitors) << monitors.error();
  // Answered, it lingers from the answer and then goes.
  EXPECT_TRUE(eventually([&] { return !client.running(); }, 10s));
  EXPECT_EQ(expected_ends.load(), 1);
}

}  // namespace
}  // namespace ambrelle
