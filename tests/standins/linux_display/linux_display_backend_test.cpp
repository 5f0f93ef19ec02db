// The real Linux display backend over stand-ins: the libddcutil stand-in
// (loaded by path, as the backend loads the real one by soname), sysfs in a
// folder, logind on a message bus of the test's own.

#include <ddcutil_status_codes.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "display_service/display_service.hpp"
#include "hw_display/cached_display_backend.hpp"
#include "linux/device_changes.hpp"
#include "linux/linux_display_platform.hpp"
#include "linux_fixtures.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace hw_display {
namespace {

using ambrelle::testing::FakeSysfs;
using ambrelle::testing::LogCapture;
using ambrelle::testing::LogindStandin;
using ambrelle::testing::make_edid;
using json = nlohmann::json;

// Ids by the EDID rule: maker and product code, then the serial number.
constexpr const char* kDell = R"(DISPLAY\DEL40F5\0000A11C)";
constexpr const char* kLg = R"(DISPLAY\GSM5B7F\00000002)";
constexpr const char* kBenq = R"(DISPLAY\BNQ7F52\00000003)";
constexpr const char* kAcer = R"(DISPLAY\ACR0611\00000004)";
constexpr const char* kPanel = R"(DISPLAY\BOE0A1B)";

class LinuxDisplayBackendTest : public ::testing::Test {
 protected:
  LinuxDisplayBackendTest()
      : sysfs(dir / "sys"), config_("AMBRELLE_DDCUTIL_STANDIN", (dir / "ddcutil.json").string()) {}

  // A desktop with every kind of monitor, and a laptop panel: the Dell
  // answers brightness and contrast, the LG brightness alone, the BenQ does
  // not answer, the Acer answers with an empty range.
  void desktop() {
    sysfs.add_card();
    const auto dell = make_edid("DEL", 0x40F5, 0xA11C, "DELL U2720Q");
    const auto lg = make_edid("GSM", 0x5B7F, 2, "");  // no name: libddcutil's model name
    const auto benq = make_edid("BNQ", 0x7F52, 3, "BenQ GW2480");
    const auto acer = make_edid("ACR", 0x0611, 4, "Acer B247Y");
    sysfs.add_connector("DP-1", dell, 5);
    sysfs.add_connector("DP-2", lg);  // matched by its EDID: no ddc link
    sysfs.add_connector("HDMI-A-1", benq, 7);
    sysfs.add_connector("HDMI-A-2", acer, 8);
    sysfs.add_connector("DP-3", make_edid("SAM", 1, 9, "Unplugged"), 9, false);
    sysfs.add_connector("eDP-1", make_edid("BOE", 0x0A1B, 0, ""));
    sysfs.add_backlight("intel_backlight", "eDP-1", 1000, 501);
    monitors = json::array({
        {{"bus", 5},
         {"edid", ambrelle::testing::hex(dell)},
         {"model", "DELL U2720Q"},
         {"vcp",
          {{"16", {{"max", 100}, {"current", 50}}}, {"18", {{"max", 100}, {"current", 75}}}}}},
        {{"bus", 6},
         {"edid", ambrelle::testing::hex(lg)},
         {"model", "LG HDR 4K"},
         {"vcp", {{"16", {{"max", 200}, {"current", 100}}}}}},
        {{"bus", 7},
         {"edid", ambrelle::testing::hex(benq)},
         {"model", "BenQ GW2480"},
         {"vcp", {{"16", {{"read_rc", DDCRC_RETRIES}}}}}},
        {{"bus", 8},
         {"edid", ambrelle::testing::hex(acer)},
         {"model", "Acer B247Y"},
         {"vcp", {{"16", {{"max", 0}, {"current", 0}}}}}},
    });
  }

  void write_config() {
    json config = settings;
    config["status"] = (dir / "status.json").string();
    config["displays"] = monitors;
    ambrelle::testing::write_text(dir / "ddcutil.json", config.dump());
  }
  std::unique_ptr<CachedDisplayBackend> make_backend(std::string library = DDCUTIL_STANDIN) {
    write_config();
    return std::make_unique<CachedDisplayBackend>(
        std::make_unique<LinuxDisplayPlatform>(sysfs.root(), std::move(library)));
  }
  json status() {
    return json::parse(ambrelle::testing::read_text(dir / "status.json"), nullptr, false);
  }

  ambrelle::testing::TempDir dir;
  FakeSysfs sysfs;
  json monitors = json::array();
  json settings = json::object();  // the stand-in's own, beside its monitors

 private:
  ambrelle::testing::ScopedEnv config_;
};

TEST_F(LinuxDisplayBackendTest, ScanMatchesEachMonitorToItsConnectorAndChoosesItsControl) {
  desktop();
  auto backend = make_backend();
  LogCapture log(ambrelle::log::Level::Debug);
  auto displays = backend->scan();
  ASSERT_TRUE(displays);
  const std::vector<DisplayInfo> expected{
      {kDell, "DELL U2720Q", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}},
      {kLg, "LG HDR 4K", {Metric::Brightness}, ControlKind::Ddc, {}},
      {kBenq, "BenQ GW2480", {}, ControlKind::Unsupported, {}},
      {kAcer, "Acer B247Y", {}, ControlKind::Unsupported, {}},
      {kPanel, "eDP-1", {Metric::Brightness}, ControlKind::InternalPanel, {}},
  };
  EXPECT_EQ(*displays, expected);
  EXPECT_EQ(backend->attached_ids(), (std::vector<DisplayId>{kDell, kLg, kBenq, kAcer, kPanel}));

  EXPECT_TRUE(log.contains(std::string("[hw_display::scan_log][INFO] display ") + kDell +
                           ": DELL U2720Q via Ddc, metrics [Brightness, Contrast]"));
  EXPECT_TRUE(log.contains(std::string("[hw_display::scan_log][INFO] display ") + kPanel +
                           ": eDP-1 via InternalPanel, metrics [Brightness]"));
  EXPECT_TRUE(
      log.contains("[hw_display::platform_linux::ddc][DEBUG] DDC/CI answered brightness "
                   "with an empty range 0..=0; not believed"));
  EXPECT_TRUE(
      log.contains("[hw_display::platform_linux::ddc][DEBUG] BenQ GW2480 does not answer "
                   "DDC/CI for brightness: DDCRC_RETRIES"));
  // Writes are not read back, as on Windows; every handle but the two
  // monitors' is closed again.
  EXPECT_EQ(status()["verify"], false);
  EXPECT_EQ(status()["open"], 2);

  // Hot-plugging is noticed from sysfs alone, without a word to libddcutil.
  const int detections = status()["detections"];
  sysfs.set_connected("HDMI-A-2", false);
  EXPECT_EQ(backend->attached_ids(), (std::vector<DisplayId>{kDell, kLg, kBenq, kPanel}));
  EXPECT_EQ(status()["detections"], detections);

  // A rescan after a change asks libddcutil to detect again and reopens
  // what it needs; one with nothing changed keeps the last detection.
  ASSERT_TRUE(backend->scan());
  EXPECT_EQ(status()["detections"], detections + 1);
  EXPECT_EQ(status()["open"], 2);
  ASSERT_TRUE(backend->scan());
  EXPECT_EQ(status()["detections"], detections + 1);
  backend.reset();
  EXPECT_EQ(status()["open"], 0);
}

TEST_F(LinuxDisplayBackendTest, AMonitorLibddcutilDidNotFindIsLookedForAgainAtEveryScan) {
  sysfs.add_card();
  const auto dell = make_edid("DEL", 0x40F5, 0xA11C, "DELL U2720Q");
  sysfs.add_connector("DP-1", dell, 5);
  auto backend = make_backend();  // asleep: not on libddcutil's list yet
  auto displays = backend->scan();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ((*displays)[0].control, ControlKind::Unsupported);
  const int detections = status()["detections"];

  monitors.push_back({{"bus", 5},
                      {"edid", ambrelle::testing::hex(dell)},
                      {"model", "DELL U2720Q"},
                      {"vcp", {{"16", {{"max", 100}, {"current", 50}}}}}});
  write_config();
  displays = backend->scan();
  ASSERT_TRUE(displays);
  EXPECT_EQ((*displays)[0].control, ControlKind::Ddc);
  EXPECT_EQ(status()["detections"], detections + 1);
  ASSERT_TRUE(backend->scan());
  EXPECT_EQ(status()["detections"], detections + 1);
}

TEST_F(LinuxDisplayBackendTest, LevelsMapIntoTheMonitorsRangeAndFailuresSayWhy) {
  desktop();
  monitors[0]["vcp"]["16"]["reads_ok"] = 1;  // the scan's read, then it stops answering
  monitors[0]["vcp"]["16"]["read_rc"] = DDCRC_RETRIES;
  monitors[0]["vcp"]["18"]["write_rc"] = DDCRC_NULL_RESPONSE;
  auto backend = make_backend();
  ASSERT_TRUE(backend->scan());

  // The LG's brightness runs 0..200.
  EXPECT_EQ(backend->read_level(kLg, Metric::Brightness).value(), 50);
  ASSERT_TRUE(backend->write_level(kLg, Metric::Brightness, 30));
  EXPECT_EQ(status()["displays"][1]["writes"], json::parse("[[16, 60]]"));
  EXPECT_EQ(backend->read_level(kLg, Metric::Brightness).value(), 30);
  ASSERT_TRUE(backend->write_level(kLg, Metric::Brightness, 150));
  EXPECT_EQ(status()["displays"][1]["vcp"]["16"], 200);

  EXPECT_EQ(backend->read_level(kDell, Metric::Brightness).error().message(),
            "ddca_get_non_table_vcp_value failed: monitor stopped responding to DDC/CI for "
            "brightness (DDCRC_RETRIES)");
  EXPECT_EQ(backend->write_level(kDell, Metric::Contrast, 40).error().message(),
            "ddca_set_non_table_vcp_value failed: monitor rejected contrast 40 (range 0..=100): "
            "DDCRC_NULL_RESPONSE");
  EXPECT_EQ(backend->read_level(kLg, Metric::Contrast).error(),
            DisplayError::not_exposed(kLg, Metric::Contrast));
  EXPECT_EQ(backend->write_level(kBenq, Metric::Brightness, 10).error(),
            DisplayError::not_exposed(kBenq, Metric::Brightness));
  EXPECT_EQ(backend->read_level(R"(DISPLAY\SAM0001\00000009)", Metric::Brightness).error(),
            DisplayError::not_found(R"(DISPLAY\SAM0001\00000009)"));
}

TEST_F(LinuxDisplayBackendTest, WritesArePacedByLibddcutilsDelayAndAFailingMonitorRests) {
  desktop();
  monitors[0]["vcp"]["18"]["write_rc"] = DDCRC_NULL_RESPONSE;
  settings["sleep_multiplier"] = 2.5;
  auto backend = make_backend();
  ASSERT_TRUE(backend->scan());
  // DDC/CI's 50 ms, stretched as libddcutil stretches its own sleeps; a
  // backlight needs no pacing.
  EXPECT_EQ(backend->write_spacing(kDell), std::chrono::milliseconds(125));
  EXPECT_EQ(backend->write_spacing(kPanel), std::chrono::milliseconds(0));

  LogCapture log;
  for (int i = 0; i < CachedDisplayBackend::kFailedWritesBeforeRest; ++i) {
    EXPECT_FALSE(backend->write_level(kDell, Metric::Contrast, 40));
  }
  EXPECT_TRUE(log.contains(std::string("[hw_display::platform_linux][WARN] ") + kDell +
                           " failed 3 writes in a row; leaving it alone until the next rescan"));
  // Resting: not even brightness, which it would take, reaches the bus.
  EXPECT_EQ(backend->write_level(kDell, Metric::Brightness, 70).error(),
            DisplayError::resting(kDell));
  EXPECT_EQ(status()["displays"][0]["write_attempts"], 3);
  EXPECT_TRUE(backend->write_level(kLg, Metric::Brightness, 30));

  ASSERT_TRUE(backend->scan());
  EXPECT_TRUE(backend->write_level(kDell, Metric::Brightness, 70));
  EXPECT_EQ(status()["displays"][0]["write_attempts"], 4);
  // Every write that reached a monitor went to brightness (16) or contrast (18).
  const json seen = status();
  for (const auto& display : seen["displays"]) {
    for (const auto& written : display["writes"]) {
      EXPECT_TRUE(written[0] == 16 || written[0] == 18) << written;
    }
  }
}

TEST_F(LinuxDisplayBackendTest, PanelIsReadFromSysfsAndWrittenThroughLogind) {
  desktop();
  LogindStandin logind(sysfs.root());
  ASSERT_TRUE(logind.ready()) << "dbus-daemon did not start";
  ambrelle::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
  auto backend = make_backend();
  ASSERT_TRUE(backend->scan());

  // 501 of 1..1000; raw 0 would switch many backlights off, so 0% is 1.
  EXPECT_EQ(backend->read_level(kPanel, Metric::Brightness).value(), 50);
  for (auto [percent, raw] : {std::pair{20, 201}, {0, 1}, {100, 1000}, {120, 1000}}) {
    ASSERT_TRUE(
        backend->write_level(kPanel, Metric::Brightness, static_cast<std::uint8_t>(percent)));
    EXPECT_EQ(sysfs.brightness("intel_backlight"), raw) << percent;
  }
  EXPECT_EQ(backend->read_level(kPanel, Metric::Brightness).value(), 100);
  EXPECT_EQ(backend->read_level(kPanel, Metric::Contrast).error(),
            DisplayError::not_exposed(kPanel, Metric::Contrast));

  logind.refuse();
  EXPECT_EQ(backend->write_level(kPanel, Metric::Brightness, 40).error().message(),
            "SetBrightness failed: logind refused: Not allowed to change the brightness of this "
            "device (org.freedesktop.DBus.Error.AccessDenied)");
  EXPECT_EQ(sysfs.brightness("intel_backlight"), 1000);
}

TEST_F(LinuxDisplayBackendTest, WithoutLogindOrASystemBusAPanelWriteFailsClearly) {
  desktop();
  auto backend = make_backend();
  ASSERT_TRUE(backend->scan());
  {
    LogindStandin no_logind(sysfs.root(), false);
    ASSERT_TRUE(no_logind.ready());
    ambrelle::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", no_logind.address());
    EXPECT_TRUE(backend->write_level(kPanel, Metric::Brightness, 40)
                    .error()
                    .message()
                    .starts_with("SetBrightness failed: logind is not on the system bus: "));
  }
  ambrelle::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS",
                                   "unix:path=" + (dir / "no-bus").string());
  auto fresh = make_backend();
  ASSERT_TRUE(fresh->scan());
  EXPECT_EQ(fresh->write_level(kPanel, Metric::Brightness, 40).error().message(),
            "SetBrightness failed: cannot reach the system bus: No such file or directory");
  EXPECT_EQ(sysfs.brightness("intel_backlight"), 501);
}

// Where the backlight hangs on no connector (ACPI's), it belongs to the only
// internal panel with an EDID; a monitor libddcutil finds on no connector
// (a proprietary driver) is listed by its EDID.
TEST_F(LinuxDisplayBackendTest, PanelsAndMonitorsWithoutTheirConnectorStillGetTheirIds) {
  sysfs.add_card();
  sysfs.add_connector("eDP-1", make_edid("BOE", 0x0A1B, 0, ""));
  sysfs.add_backlight("acpi_video0", std::nullopt, 15, 15, "firmware");
  sysfs.add_backlight("intel_backlight", "eDP-1", 1000, 10);
  const auto dell = make_edid("DEL", 0x40F5, 0xA11C, "DELL U2720Q");
  monitors.push_back({{"bus", 3},
                      {"edid", ambrelle::testing::hex(dell)},
                      {"model", "DELL U2720Q"},
                      {"vcp", {{"16", {{"max", 100}, {"current", 50}}}}}});
  auto backend = make_backend();
  auto displays = backend->scan();
  ASSERT_TRUE(displays);
  const std::vector<DisplayInfo> expected{
      {kPanel, "eDP-1", {Metric::Brightness}, ControlKind::InternalPanel, {}},
      {kDell, "DELL U2720Q", {Metric::Brightness}, ControlKind::Ddc, {}},
  };
  EXPECT_EQ(*displays, expected);
  // The firmware interface is the one driven (15 of 15 is 100%).
  EXPECT_EQ(backend->read_level(kPanel, Metric::Brightness).value(), 100);

  // The lid closed: the panel's connector goes, and its backlights with it.
  // (Only libddcutil knows of the Dell, so sysfs does not list it as attached.)
  EXPECT_EQ(backend->attached_ids(), std::vector<DisplayId>{kPanel});
  sysfs.set_connected("eDP-1", false);
  EXPECT_EQ(backend->attached_ids(), std::vector<DisplayId>{});
  auto closed = backend->scan();
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ((*closed)[0].id, kDell);
}

// With the kernel's events to go by, sysfs is read again only when one may
// change what is attached; a scan always reads it.
TEST_F(LinuxDisplayBackendTest, AttachedDisplaysAreReadAgainWhenTheKernelSaysSomethingChanged) {
  sysfs.add_card();
  sysfs.add_connector("eDP-1", make_edid("BOE", 0x0A1B, 0, ""));
  sysfs.add_backlight("intel_backlight", "eDP-1", 1000, 10);
  write_config();
  bool changed = false;
  CachedDisplayBackend backend(std::make_unique<LinuxDisplayPlatform>(
      sysfs.root(), DDCUTIL_STANDIN, [&] { return std::exchange(changed, false); }));
  EXPECT_EQ(backend.attached_ids(), std::vector<DisplayId>{kPanel});

  sysfs.set_connected("eDP-1", false);
  EXPECT_EQ(backend.attached_ids(), std::vector<DisplayId>{kPanel});  // nothing said so yet
  changed = true;
  EXPECT_EQ(backend.attached_ids(), std::vector<DisplayId>{});

  sysfs.set_connected("eDP-1", true);
  ASSERT_TRUE(backend.scan());
  EXPECT_EQ(backend.attached_ids(), std::vector<DisplayId>{kPanel});
}

TEST(DeviceChangesTest, OnlyDisplayDevicesCount) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view event;
    bool concerns;
  } cases[] = {
      {"change@/devices/pci0000:00/0000:00:02.0/drm/card0\0ACTION=change\0SUBSYSTEM=drm\0HOTPLUG=1\0"sv,
       true},
      {"add@/devices/virtual/backlight/acpi_video0\0ACTION=add\0SUBSYSTEM=backlight\0"sv, true},
      {"add@/devices/pci0000:00/i2c-7/i2c-dev/i2c-7\0ACTION=add\0SUBSYSTEM=i2c-dev\0"sv, true},
      {"change@/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0SUBSYSTEM=power_supply\0"sv, false},
      {"add@/devices/usb1/1-1\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"sv, false},
      // The subsystem's name in a header or a value of another key is not it.
      {"change@/class/drm\0DEVPATH=/SUBSYSTEM=drm\0SUBSYSTEM=usb\0"sv, false},
      {"SUBSYSTEM=drm"sv, false},
      {""sv, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_display::concerns_displays(c.event), c.concerns) << c.event;
  }
}

// Two monitors of one model without a serial: the connectors' ids are told
// apart by order, and each monitor libddcutil finds goes to the connector of
// its own I2C bus, whatever order it lists them in.
TEST_F(LinuxDisplayBackendTest, TwinMonitorsAreToldApartByTheirBus) {
  sysfs.add_card();
  const auto twin = make_edid("DEL", 0x40F5, 0, "DELL P2419H");
  sysfs.add_connector("DP-1", twin, 5);
  sysfs.add_connector("DP-2", twin, 6);
  for (auto [bus, current] : {std::pair{6, 60}, {5, 50}}) {
    monitors.push_back({{"bus", bus},
                        {"edid", ambrelle::testing::hex(twin)},
                        {"vcp", {{"16", {{"max", 100}, {"current", current}}}}}});
  }
  auto backend = make_backend();
  auto displays = backend->scan();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 2u);
  EXPECT_EQ((*displays)[0].id, R"(DISPLAY\DEL40F5)");
  EXPECT_EQ((*displays)[1].id, R"(DISPLAY\DEL40F5\2)");
  EXPECT_EQ(backend->read_level(R"(DISPLAY\DEL40F5)", Metric::Brightness).value(), 50);
  EXPECT_EQ(backend->read_level(R"(DISPLAY\DEL40F5\2)", Metric::Brightness).value(), 60);
}

// The EDID is bytes: a checksum that happens to be a space or a newline
// is part of it.
TEST_F(LinuxDisplayBackendTest, AnEdidEndingInASpaceByteKeepsItsIdentity) {
  sysfs.add_card();
  const auto edid = make_edid("DEL", 0x4003, 4, "Monitor 4");
  ASSERT_EQ(edid.back(), ' ');
  sysfs.add_connector("DP-1", edid, 5);
  auto backend = make_backend();
  EXPECT_EQ(backend->attached_ids(), (std::vector<DisplayId>{R"(DISPLAY\DEL4003\00000004)"}));
}

// A machine without a graphics card, or without i2c-dev, or without
// libddcutil: nothing found, said at most once, libddcutil not loaded.
TEST_F(LinuxDisplayBackendTest, NothingToDriveIsQuietAndSaidOnce) {
  {
    LogCapture log(ambrelle::log::Level::Info);
    auto backend = make_backend();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(backend->scan()->empty());
    EXPECT_TRUE(backend->attached_ids().empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir / "status.json")) << "libddcutil was asked";
  }
  sysfs.add_card(false);
  {
    LogCapture log(ambrelle::log::Level::Info);
    auto backend = make_backend();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(backend->scan()->empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[hw_display::platform_linux::ddc][INFO] no I2C devices "
                               "(/dev/i2c-*), so no monitor can be reached over DDC/CI; load the "
                               "i2c-dev kernel module to drive external monitors"});
  }
  sysfs.add_card(true);
  sysfs.add_connector("DP-1", make_edid("DEL", 0x40F5, 0xA11C, "DELL U2720Q"), 5);
  {
    LogCapture log(ambrelle::log::Level::Info);
    auto backend = make_backend((dir / "nowhere/libddcutil.so.4").string());
    for (int i = 0; i < 2; ++i) {
      auto displays = backend->scan();
      ASSERT_EQ(displays->size(), 1u);
      EXPECT_EQ((*displays)[0].control, ControlKind::Unsupported);
    }
    ASSERT_EQ(log.matching("[WARN]").size(), 1u);
    EXPECT_TRUE(log.contains(
        "[hw_display::platform_linux::ddc][WARN] DDC/CI needs libddcutil (libddcutil.so.4, "
        "Debian's libddcutil4), which cannot be loaded: "));
  }
}

// The display worker with the real backend: scan, read and write go through
// its job queue to the stand-ins.
TEST_F(LinuxDisplayBackendTest, DisplayServiceReadsAndSetsThroughTheRealBackend) {
  desktop();
  LogindStandin logind(sysfs.root());
  ASSERT_TRUE(logind.ready());
  ambrelle::testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
  monitors[0]["vcp"]["18"]["write_rc"] = DDCRC_RETRIES;
  write_config();
  std::atomic<bool> held_elsewhere{false};
  auto service = ambrelle::DisplayService::start(held_elsewhere, [&] {
    return std::make_unique<CachedDisplayBackend>(
        std::make_unique<LinuxDisplayPlatform>(sysfs.root(), DDCUTIL_STANDIN));
  });
  ASSERT_TRUE(service);
  LogCapture log(ambrelle::log::Level::Debug);

  auto displays = (*service)->scan();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 5u);
  std::vector<std::string> levels;
  for (const auto& reading : (*service)->read_levels(*displays)) {
    levels.push_back(fmt::format("{} {} {}", reading.id, metric_name(reading.metric),
                                 reading.percent ? std::to_string(*reading.percent) : "-"));
  }
  EXPECT_EQ(levels,
            (std::vector<std::string>{
                std::string(kDell) + " brightness 50", std::string(kDell) + " contrast 75",
                std::string(kLg) + " brightness 50", std::string(kPanel) + " brightness 50"}));

  EXPECT_TRUE((*service)->write_level(kDell, Metric::Brightness, 33));
  EXPECT_TRUE((*service)->write_level(kPanel, Metric::Brightness, 20));
  EXPECT_FALSE((*service)->write_level(kDell, Metric::Contrast, 10));
  EXPECT_EQ(status()["displays"][0]["vcp"]["16"], 33);
  EXPECT_EQ(sysfs.brightness("intel_backlight"), 201);
  EXPECT_TRUE(log.contains(
      "[ambrelle_lib::display_service][WARN] could not set contrast: ddca_set_non_table_vcp_value "
      "failed: monitor rejected contrast 10 (range 0..=100): DDCRC_RETRIES"));
}

}  // namespace
}  // namespace hw_display
