// The whole Windows program on the real display backend under Wine, its
// DDC/CI answered by the dxva2 stand-in: a copy of ambrelle.exe beside the
// stand-in scans Wine's monitor, glides it to the schedule, takes
// `ambrelle ctl set_level` to its VCP register, puts back a monitor that
// stopped answering and came back with its own levels, restores the levels a
// sleep reset once the system says it woke, and releases every
// physical-monitor handle when it quits. The stand-in reports through its
// status file and takes changes through its control file, since the program
// is another process.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/settings_json.hpp"
#include "config/user_folders.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::eventually;
using testing::program_call;

constexpr const char* kProgram = ".\\ambrelle.exe";
constexpr int kBrightness = 16;  // VCP 0x10
constexpr int kContrast = 18;    // VCP 0x12

// What the schedule holds all day here, so that no test depends on the time
// of day or the place.
constexpr int kScheduledBrightness = 40;
constexpr int kScheduledContrast = 60;

class ProgramStandinTest : public ::testing::Test {
 protected:
  ProgramStandinTest()
      : real_("LUMO_FAKE_DISPLAYS", std::nullopt),
        pin_("LUMO_PIN_PANEL", std::nullopt),
        log_level_("LUMO_LOG", "debug"),
        config_("AMBRELLE_DXVA2_STANDIN", (dir_ / "standin.json").string()) {
    json config{
        {"transaction_ms", 45},
        {"status", (dir_ / "status.json").string()},
        {"control", (dir_ / "control.json").string()},
        {"monitors",
         json::array({json::array({{{"description", "DELL U2720Q"},
                                    {"vcp",
                                     {{"16", {{"min", 0}, {"current", 70}, {"max", 100}}},
                                      {"18", {{"min", 0}, {"current", 50}, {"max", 100}}}}}}})})}};
    std::ofstream(dir_ / "standin.json") << config.dump();
    testing::forget_program_log();
    saved_settings_ = settings_file_path().ok() ? std::optional(*settings_file_path()) : std::nullopt;
  }

  ~ProgramStandinTest() override {
    if (program_) {
      (void)program_call("quit");
      (void)program_->wait();
    }
    std::error_code ignored;
    if (saved_settings_) std::filesystem::remove(*saved_settings_, ignored);
  }

  // Levels that the schedule holds all day, a short transition so that a
  // glide takes a few steps, and nothing that reaches the network.
  void write_settings() {
    ASSERT_TRUE(saved_settings_.has_value());
    Settings settings;
    settings.configuration.brightness = {kScheduledBrightness, kScheduledBrightness, {}};
    settings.configuration.contrast = {kScheduledContrast, kScheduledContrast, {}};
    settings.configuration.warmth = {6500, 6500, {}};
    settings.transition_seconds = 4;
    settings.updates.check = false;
    std::filesystem::create_directories(saved_settings_->parent_path());
    std::ofstream(*saved_settings_, std::ios::trunc) << settings_to_text(settings);
  }

  void start() {
    auto started = ChildProcess::start({kProgram, "--autostart"});
    ASSERT_TRUE(started.ok()) << started.error();
    program_.emplace(std::move(*started));
    // The first scan waits for Wine's WMI service, which takes seconds to start.
    ASSERT_TRUE(testing::program_scanned(90s)) << "the program did not come up";
  }

  int quit() {
    EXPECT_EQ(program_call("quit")["ok"], true);
    const int code = program_->wait().value_or(-1);
    program_.reset();
    return code;
  }

  json status() {
    std::ifstream in(dir_ / "status.json");
    return json::parse(in, nullptr, false);
  }
  int vcp(int code) {
    json seen = status();
    if (seen.is_discarded()) return -1;
    return seen["monitors"][0][0]["vcp"].value(std::to_string(code), -1);
  }
  // Every value the program wrote to a VCP code, in order.
  std::vector<int> writes(int code) {
    std::vector<int> values;
    json seen = status();
    if (seen.is_discarded()) return values;
    for (const auto& write : seen["monitors"][0][0]["writes"]) {
      if (write[0] == code) values.push_back(write[1]);
    }
    return values;
  }
  bool at_schedule() { return vcp(kBrightness) == kScheduledBrightness && vcp(kContrast) == kScheduledContrast; }

  // Hands the monitor a change and waits until the stand-in has taken it
  // (at the program's next call into dxva2).
  void change_monitor(const json& change) {
    const auto file = dir_ / "control.json";
    std::ofstream(dir_ / "control.tmp") << json::array({change}).dump();
    std::filesystem::rename(dir_ / "control.tmp", file);
  }
  bool monitor_took_change() { return !std::filesystem::exists(dir_ / "control.json"); }

  // A message to the program's display-events window, as the system sends it.
  static bool post_to_program(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = FindWindowW(L"LumoDisplayEvents", L"LumoDisplayEvents");
    return window != nullptr && PostMessageW(window, message, wparam, lparam) != FALSE;
  }

  std::string display_id() { return program_call("get_state")["value"]["displays"][0].value("id", ""); }
  std::string control() { return program_call("get_state")["value"]["displays"][0].value("control", ""); }

  testing::TempDir dir_;
  testing::ScopedEnv real_, pin_, log_level_, config_;
  std::optional<std::filesystem::path> saved_settings_;
  std::optional<ChildProcess> program_;
};

TEST_F(ProgramStandinTest, ScansTheMonitorAndSetLevelReachesItsVcpRegister) {
  start();
  json state = program_call("get_state")["value"];
  ASSERT_EQ(state["displays"].size(), 1u) << state["displays"].dump();
  const json& display = state["displays"][0];
  EXPECT_EQ(display["control"], "ddc");
  const std::string id = display["id"];

  auto ctl =
      ChildProcess::start({kProgram, "ctl", "set_level",
                           json{{"id", id}, {"metric", "brightness"}, {"percent", 33}}.dump()});
  ASSERT_TRUE(ctl.ok());
  EXPECT_EQ(ctl->wait().value_or(-1), 0);

  EXPECT_EQ(vcp(kBrightness), 33);
  EXPECT_EQ(status()["open_handles"], 1);
  EXPECT_EQ(program_call("get_state")["value"]["displays"][0]["brightness"]["value"], 33);

  EXPECT_EQ(quit(), 0);
  EXPECT_NE(testing::program_log().find("display " + id +
                                        ": Generic Non-PnP Monitor via Ddc, metrics "
                                        "[Brightness, Contrast]"),
            std::string::npos);
}

// One run of the program for the whole story, since each start of it under
// Wine waits seconds for Wine's WMI service.
TEST_F(ProgramStandinTest, GlidesRestoresTheMonitorAfterAReplugAndAfterASleepAndReleasesItAtQuit) {
  write_settings();
  start();
  const std::string id = display_id();

  // From the monitor's 70 and 50 to the schedule's 40 and 60 in glide steps.
  ASSERT_TRUE(eventually([&] { return at_schedule(); }, 30s)) << status().dump();
  const std::vector<int> glide = writes(kBrightness);
  EXPECT_GE(glide.size(), 2u) << "a jump, not a glide";
  for (std::size_t i = 1; i < glide.size(); ++i) EXPECT_LT(glide[i], glide[i - 1]);
  EXPECT_EQ(glide.back(), kScheduledBrightness);
  EXPECT_EQ(writes(kContrast).back(), kScheduledContrast);

  // The monitor goes away (its cable out, or switched off at the wall), and
  // the system says the displays changed.
  change_monitor({{"connected", false}});
  ASSERT_TRUE(post_to_program(WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080)));
  ASSERT_TRUE(eventually([&] { return control() == "unsupported"; }, 30s, 100ms));

  // It comes back at its own factory levels.
  change_monitor({{"connected", true}, {"vcp", {{"16", 100}, {"18", 100}}}});
  ASSERT_TRUE(post_to_program(WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080)));
  ASSERT_TRUE(eventually([&] { return control() == "ddc" && at_schedule(); }, 30s, 100ms)) << status().dump();
  EXPECT_EQ(status()["open_handles"], 1);

  // A display change makes the program rescan now, so that its next periodic
  // rescan is a minute away and cannot be the one that notices the sleep.
  // Calm: no DDC/CI transaction for longer than a display check takes to come
  // (every 5 s), so no rescan is still pending either.
  ASSERT_TRUE(post_to_program(WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080)));
  long transactions = -1;
  int calm_polls = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const long now = status().value("transactions", -1L);
        calm_polls = now == transactions ? calm_polls + 1 : 0;
        transactions = now;
        return calm_polls >= 3;
      },
      60s, 2s));
  const std::size_t brightness_writes = writes(kBrightness).size();
  const std::size_t contrast_writes = writes(kContrast).size();

  // Asleep, the monitor forgets its levels; then the machine resumes and the
  // user unlocks the session, all within a moment.
  ASSERT_TRUE(post_to_program(WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
  change_monitor({{"vcp", {{"16", 100}, {"18", 100}}}});
  const auto resumed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(post_to_program(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
  ASSERT_TRUE(post_to_program(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0));
  ASSERT_TRUE(post_to_program(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 1));

  ASSERT_TRUE(eventually([&] { return monitor_took_change() && at_schedule(); }, 45s, 100ms)) << status().dump();
  EXPECT_LT(std::chrono::steady_clock::now() - resumed_at, 45s);
  // Put straight back by the restore, not glided back from what a periodic
  // rescan read.
  EXPECT_EQ(writes(kBrightness).size(), brightness_writes + 1);
  EXPECT_EQ(writes(kContrast).size(), contrast_writes + 1);
  ASSERT_TRUE(eventually([&] { return testing::program_log().find("settled; back to the schedule") != std::string::npos; },
                         30s, 200ms));

  EXPECT_EQ(quit(), 0);
  EXPECT_EQ(status()["open_handles"], 0);
  const std::string log = testing::program_log();
  EXPECT_EQ(testing::count_of(log, "[ambrelle_lib::engine][DEBUG] the system resumed from sleep; restoring the displays shortly"), 2u);
  EXPECT_EQ(testing::count_of(log, "[ambrelle_lib::engine][DEBUG] the session was unlocked; restoring the displays shortly"), 1u);
  EXPECT_EQ(testing::count_of(log, "the displays woke up; putting back the settings of all 1"), 1u);
  EXPECT_EQ(testing::count_of(log, id + " is back; putting brightness to 40"), 1u);
  EXPECT_EQ(testing::count_of(log, id + " is back; putting contrast to 60"), 1u);
}

}  // namespace
}  // namespace ambrelle
