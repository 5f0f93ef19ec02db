// The whole Linux program on its real display backend, its monitor answered
// by the libddcutil stand-in (found through LD_LIBRARY_PATH in place of the
// system's), its laptop panel a backlight in a sysfs folder written by the
// logind stand-in: `ambrelle ctl set_level` reaches the monitor's VCP
// register and the backlight's brightness file.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/settings_json.hpp"
#include "config/user_folders.hpp"
#include "linux_fixtures.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/program_process.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The ids follow from the EDIDs made in the fixture: manufacturer, product in four hex digits,
// then the serial in eight (0xA11C gives 0000A11C). The panel's serial is 0, and its id has no
// such part.
constexpr const char* kDell = R"(DISPLAY\DEL40F5\0000A11C)";
constexpr const char* kPanel = R"(DISPLAY\BOE0A1B)";

class LinuxProgramTest : public ::testing::Test {
 protected:
  LinuxProgramTest()
      : sysfs_(program_.home() / "sys"),
        real_("LUMO_FAKE_DISPLAYS", std::nullopt),
        pin_("LUMO_PIN_PANEL", std::nullopt),
        log_level_("LUMO_LOG", "debug"),
        library_("LD_LIBRARY_PATH", DDCUTIL_STANDIN_DIR),
        root_("AMBRELLE_SYSFS_ROOT", (program_.home() / "sys").string()),
        standin_("AMBRELLE_DDCUTIL_STANDIN", (program_.home() / "ddcutil.json").string()) {
    const auto dell = testing::make_edid("DEL", 0x40F5, 0xA11C, "DELL U2720Q");
    sysfs_.add_card();
    sysfs_.add_connector("DP-1", dell, 5);
    sysfs_.add_connector("eDP-1", testing::make_edid("BOE", 0x0A1B, 0, ""));
    sysfs_.add_backlight("intel_backlight", "eDP-1", 1000, 501);  // 50%
    // Bus and EDID repeat what the DP-1 connector was given, so both describe one monitor. The VCP
    // codes are decimal: 16 is brightness and 18 contrast. "status" names the file that status()
    // reads back.
    json config{{"status", (program_.home() / "status.json").string()},
                {"displays", json::array({{{"bus", 5},
                                           {"edid", testing::hex(dell)},
                                           {"vcp",
                                            {{"16", {{"max", 100}, {"current", 50}}},
                                             {"18", {{"max", 100}, {"current", 75}}}}}}})}};
    testing::write_text(program_.home() / "ddcutil.json", config.dump());

    // The schedule holds what the hardware shows all day, so nothing glides
    // while the test sets levels by hand.
    Settings settings;
    // 50 and 75 repeat the monitor's current values above, and 50 also the panel's 501 of 1000.
    // Change them together.
    settings.configuration.brightness = {50, 50, {}};
    settings.configuration.contrast = {75, 75, {}};
    settings.configuration.warmth = {6500, 6500, {}};
    settings.updates.check = false;
    auto file = settings_file_path();
    std::filesystem::create_directories(file->parent_path());
    testing::write_text(*file, settings_to_text(settings));
  }

  // A failed ASSERT_TRUE returns from this helper only; the test body carries on after it.
  void start() { ASSERT_TRUE(program_.start()) << "the program did not come up"; }
  int quit() { return program_.quit(); }
  bool maps_libddcutil() { return program_.maps("libddcutil"); }
  // Reads the file afresh on each call. Text that is not JSON gives a discarded value instead of a
  // parse exception.
  json status() {
    return json::parse(testing::read_text(program_.home() / "status.json"), nullptr, false);
  }
  // Runs the same executable as a second process and returns its exit code. A process that did not
  // start, or gave no exit code, counts as -1, so comparing with 0 catches these too.
  int ctl_set_level(const std::string& id, int percent) {
    auto ctl = ChildProcess::start(
        {AMBRELLE_EXE, "ctl", "set_level",
         json{{"id", id}, {"metric", "brightness"}, {"percent", percent}}.dump()});
    return ctl.ok() ? ctl->wait().value_or(-1) : -1;
  }

  // Declared first because the members below are initialised from its home(); it is also destroyed
  // last.
  testing::ProgramProcess program_{AMBRELLE_EXE};
  testing::FakeSysfs sysfs_;
  testing::ScopedEnv real_, pin_, log_level_, library_, root_, standin_;
};

TEST_F(LinuxProgramTest, SetLevelReachesTheMonitorsVcpRegisterAndThePanelsBacklight) {
  testing::LogindStandin logind(program_.home() / "sys");
  ASSERT_TRUE(logind.ready()) << "dbus-daemon did not start";
  testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());

  start();
  EXPECT_TRUE(maps_libddcutil());

  json displays = testing::program_call("get_state")["value"]["displays"];
  ASSERT_EQ(displays.size(), 2u) << displays.dump();
  EXPECT_EQ(displays[0]["id"], kDell);
  EXPECT_EQ(displays[0]["control"], "ddc");
  EXPECT_EQ(displays[1]["id"], kPanel);
  EXPECT_EQ(displays[1]["control"], "internalPanel");

  EXPECT_EQ(ctl_set_level(kDell, 33), 0);
  EXPECT_EQ(status()["displays"][0]["vcp"]["16"], 33);
  EXPECT_EQ(ctl_set_level(kPanel, 20), 0);
  // 20 percent gives 201, not 200, which agrees with a scale from 1 to 1000: 1 + 0.20 * 999 =
  // 200.8, rounded up. By the same scale the starting 501 is 50 percent.
  EXPECT_EQ(sysfs_.brightness("intel_backlight"), 201);
  // Just the panel's change goes through logind. A second call would mean the monitor's change
  // went there too, or that the program moved the panel by itself.
  EXPECT_EQ(logind.calls(), 1);
  EXPECT_FALSE(program_.maps("libsystemd")) << "logind is reached without libsystemd";

  EXPECT_EQ(quit(), 0);
  // Read after quit(), since handles may rightly be open while the program runs.
  EXPECT_EQ(status()["open"], 0) << "a display handle outlived the program's display worker";
  const std::string log = testing::program_log();
  EXPECT_NE(log.find(std::string("display ") + kDell +
                     ": DELL U2720Q via Ddc, metrics [Brightness, Contrast]"),
            std::string::npos);
  // The panel's EDID has no name descriptor, so the log shows the connector's name where the
  // monitor's line has DELL U2720Q.
  EXPECT_NE(log.find(std::string("display ") + kPanel +
                     ": eDP-1 via InternalPanel, metrics [Brightness]"),
            std::string::npos);
}

// Simulated displays never load libddcutil, nor what it brings with it.
TEST_F(LinuxProgramTest, SimulatedDisplaysLeaveLibddcutilUnloaded) {
  // Takes the place of the std::nullopt the fixture gave this variable, and has to do so before
  // start().
  testing::ScopedEnv fake("LUMO_FAKE_DISPLAYS", "1");
  testing::LogindStandin logind(program_.home() / "sys");
  ASSERT_TRUE(logind.ready()) << "dbus-daemon did not start";
  testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
  start();
  // The display-events listener is up, with its resume watch.
  ASSERT_TRUE(testing::eventually(
      [&] {
        return testing::program_log().find("simulated displays: not listening to the X server") !=
               std::string::npos;
      },
      std::chrono::seconds(10)));
  // Checked only once the log line has appeared; a program still starting up could pass without
  // having come near the library.
  EXPECT_FALSE(maps_libddcutil());
  EXPECT_EQ(quit(), 0);
  EXPECT_FALSE(std::filesystem::exists(program_.home() / "status.json"));
}

}  // namespace
}  // namespace ambrelle
