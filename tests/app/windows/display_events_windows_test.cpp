#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include "app/display_events.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

TEST(DisplayEventsWindowsTest, DisplayChangesSetTheFlagAndWakeTheEngine) {
  testing::LogCapture log(log::Level::Debug);
  std::atomic<bool> moved{false};
  std::atomic<int> wakes{0};
  DisplayEvents events(moved, [&] { ++wakes; });
  ASSERT_TRUE(events.start().ok());
  ASSERT_TRUE(events.wait_until_listening()) << ::testing::PrintToString(log.lines());
  HWND window = FindWindowW(L"LumoDisplayEvents", L"LumoDisplayEvents");
  ASSERT_NE(window, nullptr);

  // A volume arrival is not about displays.
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_FALSE(moved.load());
  EXPECT_EQ(wakes.load(), 0);

  SendMessageW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  for (int i = 0; i < 3; ++i) SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(moved.exchange(false));
  EXPECT_EQ(wakes.load(), 4);
  EXPECT_EQ(log.matching("[ambrelle_lib::engine][DEBUG] the system says the displays moved; checking now").size(), 4u);
}

}  // namespace
}  // namespace ambrelle
