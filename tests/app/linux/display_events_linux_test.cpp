#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/display_events.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

TEST(DisplayEventsLinuxTest, WithoutAnXServerTheEnginePollsAlone) {
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  testing::LogCapture log;
  std::atomic<bool> moved{false};
  DisplayEvents events(moved, [] {});
  ASSERT_TRUE(events.start().ok());
  EXPECT_FALSE(events.wait_until_listening());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[ambrelle_lib::display_events][WARN] display change events unavailable "
                             "(no X display to listen to); polling only"});
}

// Switches the output of the X server off and on again, so it runs only on
// the test command's own Xvfb (never on a desktop someone is using).
TEST(DisplayEventsLinuxTest, ScreenChangesSetTheFlagAndWakeTheEngine) {
  if (std::getenv("AMBRELLE_TEST_XVFB") == nullptr) GTEST_SKIP() << "needs the test command's Xvfb";
  testing::LogCapture log(log::Level::Debug);
  std::atomic<bool> moved{false};
  std::atomic<int> wakes{0};
  DisplayEvents events(moved, [&] { ++wakes; });
  ASSERT_TRUE(events.start().ok());
  ASSERT_TRUE(events.wait_until_listening());

  // Xvfb answers the first with an error after it has switched the output off.
  for (const char* state : {"--off", "--auto"}) {
    auto xrandr = ChildProcess::start({"xrandr", "--output", "screen", state});
    ASSERT_TRUE(xrandr.ok()) << xrandr.error();
    ASSERT_TRUE(xrandr->wait().ok());
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (wakes.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(wakes.load(), 2);
  EXPECT_TRUE(moved.exchange(false));
  EXPECT_FALSE(log.matching("[ambrelle_lib::engine][DEBUG] the system says the displays moved; checking now").empty());
}

}  // namespace
}  // namespace ambrelle
