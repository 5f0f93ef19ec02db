// The real system calls of the Windows display backend under Wine: its
// monitors, its own dxva2 (which answers no DDC/CI: every call is "not
// implemented") and its WMI (which connects, but whose root\WMI brightness
// classes have no rows). The backend must come through with every monitor
// listed as Unsupported, no panel, and no WMI warning.

#include <algorithm>

#include <gtest/gtest.h>

#include "hw_display/display_backend.hpp"
#include "hw_display/hardware_key.hpp"
#include "system_apis.hpp"
#include "testing/log_capture.hpp"

namespace hw_display {
namespace {

using ambrelle::testing::LogCapture;

TEST(WindowsSystemApis, EnumerationGivesEveryMonitorItsDevicePath) {
  auto monitors = enumerate_gdi_monitors();
  ASSERT_FALSE(monitors.empty());
  for (const MonitorEntry& monitor : monitors) {
    EXPECT_TRUE(monitor.device_name.starts_with(R"(\\.\DISPLAY)")) << monitor.device_name;
    EXPECT_TRUE(monitor.device_path.starts_with(R"(\\?\DISPLAY#)")) << monitor.device_path;
    EXPECT_FALSE(hardware_key(monitor.device_path).empty());
    EXPECT_NE(monitor.monitor, nullptr);
  }
}

TEST(WindowsSystemApis, WmiConnectsAndAnswersQueries) {
  auto wmi = make_wmi_api();
  auto connected = wmi->connect();
  ASSERT_TRUE(connected) << connected.error();
  for (const char* wql : {"SELECT InstanceName, UserFriendlyName FROM WmiMonitorID",
                          "SELECT __Path, InstanceName FROM WmiMonitorBrightnessMethods",
                          "SELECT InstanceName, CurrentBrightness FROM WmiMonitorBrightness"}) {
    auto rows = wmi->query(wql);
    ASSERT_TRUE(rows) << wql << ": " << rows.error();
    EXPECT_TRUE(rows->empty()) << wql << ": Wine has grown rows; extend this test";
  }
}

TEST(WindowsSystemApis, TheBackendHoldsOnWineWithoutDdcAndPanels) {
  LogCapture log;
  auto backend = make_platform_backend();
  auto displays = backend->scan();
  ASSERT_TRUE(displays);
  ASSERT_FALSE(displays->empty());
  std::vector<DisplayId> ids;
  for (const DisplayInfo& display : *displays) {
    EXPECT_EQ(display.control, ControlKind::Unsupported) << display.id;
    EXPECT_TRUE(display.metrics.empty());
    ids.push_back(display.id);
  }
  EXPECT_EQ(backend->attached_ids(), ids);
  EXPECT_FALSE(log.contains("cannot reach root\\WMI"));
  EXPECT_TRUE(
      log.contains("[hw_display::platform_windows::ddc][DEBUG] "
                   "GetNumberOfPhysicalMonitorsFromHMONITOR failed: "));
  EXPECT_TRUE(log.contains("[hw_display::scan_log][INFO] display " + ids[0]));
  EXPECT_TRUE(log.contains(" via Unsupported, metrics []"));

  EXPECT_EQ(backend->read_level(ids[0], Metric::Brightness).error(),
            DisplayError::not_exposed(ids[0], Metric::Brightness));
  EXPECT_EQ(backend->write_level("DISPLAY\\NOT\\HERE", Metric::Brightness, 5).error(),
            DisplayError::not_found("DISPLAY\\NOT\\HERE"));

  log.clear();
  ASSERT_TRUE(backend->scan());
  EXPECT_TRUE(log.matching("[hw_display::scan_log][INFO]").empty());
}

}  // namespace
}  // namespace hw_display
