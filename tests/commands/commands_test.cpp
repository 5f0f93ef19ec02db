#include "commands/commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hw_color/fake_color_backend.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "shell/messages.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::json;
constexpr Instant kNow = 1781000000;

// The program's state over the simulated displays, with every outside service
// recorded instead of performed.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() : state_(signals_, SettingsStore(dir_ / "settings.json")) {
    state_.displays = DisplayService::start(signals_.held_elsewhere, [] {
                        return std::make_unique<hw_display::FakeDisplayBackend>();
                      }).value();
    state_.colour = ColorService::start(signals_.held_elsewhere, signals_.exiting, [] {
                      return std::make_unique<hw_color::FakeColorBackend>();
                    }).value();
    auto status = state_.status.lock();
    (*status)->displays = *state_.displays->scan();
    (*status)->color_displays = *state_.colour->scan();

    CommandServices s;
    s.build = {"1.0.0", "abc123", std::nullopt};
    s.now = [] { return kNow; };
    s.publish = [this] { ++published_; };
    s.run_in_background = [](std::function<void()> task) { task(); };
    s.wake_engine = [this] { ++wakes_; };
    s.rescan = [] { return true; };
    s.restore_all_colour = [this] { ++restores_; };
    s.record_colour = [](const DisplayId&, std::uint16_t, ColorOutcome) {};
    s.forget_colour = [](const std::optional<DisplayId>&) {};
    s.set_autostart = [this](bool enabled) -> Status {
      if (autostart_fails_) return fail("access denied");
      autostart_ = enabled;
      return {};
    };
    s.reconcile_autostart = [] {};
    s.request_exit = [this]() -> Status {
      ++exits_;
      return {};
    };
    s.open_settings = [](std::optional<std::string>) {};
    s.open_panel = [] {};
    s.close_popover = [](const std::string&) {};
    s.fit_window = [](const std::string&, double height) { return height; };
    s.identify_displays = [](const std::vector<hw_display::DisplayInfo>&) -> Status { return {}; };
    s.system_language = [] { return Language::English; };
    commands_ = std::make_unique<Commands>(state_, std::move(s));
  }

  ~CommandsTest() override { set_current_language(Language::English); }

  Result<std::string> call(std::string_view command, std::string_view args = "{}") {
    return commands_->call(command, args);
  }
  std::string error(std::string_view command, std::string_view args = "{}") {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok()) << command << " " << args;
    return answer.ok() ? std::string() : answer.error();
  }
  Settings settings() { return (*state_.settings.lock())->read(); }
  EngineStatus status() { return **state_.status.lock(); }
  json state() { return json::parse(*call("get_state")); }

  testing::TempDir dir_;
  Signals signals_;
  AppState state_;
  std::unique_ptr<Commands> commands_;
  int published_ = 0, wakes_ = 0, restores_ = 0, exits_ = 0;
  bool autostart_ = false, autostart_fails_ = false;
};

TEST_F(CommandsTest, ArgumentsThatDoNotDecodeChangeNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"set_level", R"({"metric": "brightness", "percent": 10})", "command set_level missing required key id"},
      {"set_level", R"({"id": "external-1", "metric": "warmth", "percent": 10})",
       "invalid args `metric` for command `set_level`: unknown variant `warmth`, expected `brightness` or `contrast`"},
      {"set_level", R"({"id": "external-1", "metric": "brightness", "percent": 256})",
       "invalid args `percent` for command `set_level`: invalid value: integer `256`, expected an integer from 0 to 255"},
      {"set_level", R"({"id": "external-1", "metric": "brightness", "percent": -1})",
       "invalid args `percent` for command `set_level`: invalid value: integer `-1`, expected an integer from 0 to 255"},
      {"set_level", R"({"id": "external-1", "metric": "brightness", "percent": 1e300})",
       "invalid args `percent` for command `set_level`: invalid type: floating point `1e+300`, expected an integer"},
      {"set_follow_sun", R"({"enabled": "yes"})",
       "invalid args `enabled` for command `set_follow_sun`: invalid type: string \"yes\", expected a boolean"},
      {"set_theme", R"({"theme": "sepia"})",
       "invalid args `theme` for command `set_theme`: unknown variant `sepia`, expected one of `system`, `light`, `dark`"},
      {"pause_warmth", R"({"until": {"kind": "minutes"}})",
       "invalid args `until` for command `pause_warmth`: missing field `minutes`"},
      {"set_manual_location", R"({"latitude": null, "longitude": 1})",
       "invalid args `latitude` for command `set_manual_location`: invalid type: null, expected a number"},
      {"set_language", "[1]", "invalid args for command `set_language`: expected a map, found a sequence"},
      {"set_language", "{", "invalid args for command `set_language`: not JSON"},
      {"make_coffee", "{}", "command make_coffee not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args;
  EXPECT_EQ(settings(), Settings{});
  EXPECT_EQ(status().levels.size(), 0u);
  EXPECT_EQ(published_, 0);
}

TEST_F(CommandsTest, SetLevelWritesLimitsAndHolds) {
  ASSERT_TRUE(call("set_level", R"({"id": "external-1", "metric": "brightness", "percent": 250})").ok());
  auto s = status();
  EXPECT_EQ((s.levels[{"external-1", Metric::Brightness}]), 100);
  EXPECT_EQ(s.hold, (ScheduleHold{true, kNow + 120 * 60}));
  EXPECT_EQ(published_, 1);

  ASSERT_TRUE(call("resume_schedule").ok());
  ASSERT_TRUE(call("set_level", R"({"id": "external-1", "metric": "contrast", "percent": 40, "holdSchedule": false})").ok());
  EXPECT_FALSE(status().hold.active);
  EXPECT_EQ((status().levels[{"external-1", Metric::Contrast}]), 40);

  // The internal panel has no contrast: the display refuses.
  EXPECT_EQ(error("set_level", R"({"id": "internal-1", "metric": "contrast", "percent": 40})"),
            "internal-1 did not accept a contrast change");
  set_current_language(Language::Polish);
  EXPECT_EQ(error("set_level", R"({"id": "nowhere", "metric": "brightness", "percent": 40})"),
            "nowhere nie przyjął zmiany jasności");
}

TEST_F(CommandsTest, SetAllLevelsHoldsOnlyWhileFollowingTheSun) {
  ASSERT_TRUE(call("set_all_levels", R"({"metric": "contrast", "percent": 30})").ok());
  EXPECT_EQ((status().levels[{"external-1", Metric::Contrast}]), 30);
  EXPECT_EQ(status().levels.count({"internal-1", Metric::Contrast}), 0u);
  EXPECT_TRUE(status().hold.active);

  ASSERT_TRUE(call("set_follow_sun", R"({"enabled": false})").ok());
  ASSERT_TRUE(call("resume_schedule").ok());
  ASSERT_TRUE(call("set_all_levels", R"({"metric": "brightness", "percent": 70})").ok());
  EXPECT_FALSE(status().hold.active);
}

TEST_F(CommandsTest, ColourTemperatureIsLimitedAndRemembered) {
  struct Case {
    const char* kelvin;
    std::optional<std::uint16_t> stored;
  };
  const Case cases[] = {{"900", 1200}, {"20000", 10000}, {"4000", 4000}, {"6500", std::nullopt}};
  for (const auto& c : cases) {
    ASSERT_TRUE(call("set_color_temperature", std::string(R"({"kelvin": )") + c.kelvin + "}").ok()) << c.kelvin;
    for (const auto& [id, display] : settings().displays) {
      EXPECT_EQ(display.manual_color, c.stored) << c.kelvin << " " << id;
    }
  }
  EXPECT_TRUE(status().hold.active);  // the default warmth schedule is in force
  EXPECT_EQ(error("set_color_temperature", R"({"kelvin": 3000, "id": "nowhere"})"),
            "no display on this machine takes a colour change");
}

TEST_F(CommandsTest, PausesForAllAndForOne) {
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "minutes", "minutes": 0}, "id": "external-1"})").ok());
  EXPECT_EQ(settings().displays.at("external-1").warmth_pause,
            (WarmthPause{WarmthPause::Kind::Until, kNow + 60}));
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "minutes", "minutes": 5000}})").ok());
  Settings s = settings();
  EXPECT_EQ(s.warmth_pause, (WarmthPause{WarmthPause::Kind::Until, kNow + 1440 * 60}));
  EXPECT_FALSE(s.displays.at("external-1").warmth_pause.has_value());
  EXPECT_EQ(wakes_, 2);

  // Resuming one display keeps the others paused until the same time.
  ASSERT_TRUE(call("resume_warmth", R"({"id": "external-1"})").ok());
  s = settings();
  EXPECT_FALSE(s.warmth_pause.has_value());
  EXPECT_FALSE(s.displays.at("external-1").warmth_pause.has_value());
  EXPECT_EQ(s.displays.at("internal-1").warmth_pause, (WarmthPause{WarmthPause::Kind::Until, kNow + 1440 * 60}));

  EXPECT_EQ(error("pause_warmth", R"({"until": {"kind": "untilSunrise"}})"),
            "there is no sunrise to wait for: set a location, or choose another length");
  ASSERT_TRUE(call("set_manual_location", R"({"latitude": 52.23, "longitude": 21.01})").ok());
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "untilSunrise"}})").ok());
  auto until = settings().warmth_pause;
  ASSERT_TRUE(until.has_value());
  EXPECT_GT(until->at, static_cast<std::uint64_t>(kNow));
  EXPECT_LT(until->at, static_cast<std::uint64_t>(kNow + 86400));
}

TEST_F(CommandsTest, SaveSettingsKeepsWhatTheBackendOwns) {
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "indefinitely"}})").ok());
  ASSERT_TRUE(call("set_color_temperature", R"({"kelvin": 4000, "id": "external-1"})").ok());
  ASSERT_TRUE((*state_.settings.lock())->update([](Settings& s) {
    s.displays["internal-1"].name = "Built-in Display";
    s.cached_location = CachedLocation{1, 2, {}, 3, "ip"};
  }));
  json incoming = json::parse(R"({"theme": "dark", "warmthPause": null, "cachedLocation": null,
                                  "displays": {"external-1": {"manualColor": 5000, "customName": "Left"}}})");
  ASSERT_TRUE(call("save_settings", json{{"settings", incoming}}.dump()).ok());
  Settings s = settings();
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_EQ(s.cached_location, (CachedLocation{1, 2, {}, 3, "ip"}));
  EXPECT_EQ(s.displays.at("external-1").manual_color, 4000);
  EXPECT_EQ(s.displays.at("external-1").custom_name, "Left");
  EXPECT_EQ(s.displays.at("internal-1").name, "Built-in Display");
  EXPECT_FALSE(status().hold.active);
}

TEST_F(CommandsTest, SettingEditsFollowTheirRules) {
  ASSERT_TRUE(call("set_display_name", R"({"id": "external-1", "name": "  Desk  "})").ok());
  EXPECT_EQ(settings().displays.at("external-1").custom_name, "Desk");
  for (const char* blank : {R"({"id": "external-1", "name": "   "})", R"({"id": "external-1", "name": null})",
                            R"({"id": "external-1"})"}) {
    ASSERT_TRUE(call("set_display_name", "{\"id\": \"external-1\", \"name\": \"x\"}").ok());
    ASSERT_TRUE(call("set_display_name", blank).ok());
    EXPECT_EQ(settings().displays.at("external-1").custom_name, std::nullopt) << blank;
  }

  ASSERT_TRUE(call("set_manual_location", R"({"latitude": 90.0, "longitude": -180.0, "label": " Pole "})").ok());
  EXPECT_EQ(settings().location, (LocationSetting{LocationSetting::Mode::Manual, 90.0, -180.0, " Pole "}));
  EXPECT_EQ(error("set_manual_location", R"({"latitude": 90.0001, "longitude": 0})"),
            "latitude must be between -90 and 90, longitude between -180 and 180");

  autostart_fails_ = true;
  EXPECT_EQ(error("set_autostart", R"({"enabled": true})"), "could not change the startup setting: access denied");
  EXPECT_FALSE(settings().start_at_login);
  autostart_fails_ = false;
  ASSERT_TRUE(call("set_autostart", R"({"enabled": true})").ok());
  EXPECT_TRUE(autostart_ && settings().start_at_login);

  ASSERT_TRUE(call("silence_color_app", R"({"name": "f.lux"})").ok());
  EXPECT_EQ(settings().silenced_color_apps, std::set<std::string>{"f.lux"});
  ASSERT_TRUE(call("set_driver", R"({"id": "external-1", "metric": "contrast", "driver": "system"})").ok());
  EXPECT_EQ(settings().displays.at("external-1").drivers.contrast, Driver::System);
  ASSERT_TRUE(call("set_driver", R"({"id": "external-1", "metric": "contrast"})").ok());
  EXPECT_EQ(settings().displays.at("external-1").drivers.contrast, std::nullopt);

  EXPECT_EQ(*call("close_popover", R"({"label": "settings"})"), "null");
  EXPECT_EQ(*call("fit_window", R"({"label": "menu", "height": 100.5})"), "100.5");
}

TEST_F(CommandsTest, StateAndVersion) {
  json s = state();
  EXPECT_EQ(s["displays"].size(), 2u);
  EXPECT_EQ(s["now"], kNow);
  EXPECT_EQ(json::parse(*call("app_version")),
            json::parse(R"({"version": "1.0.0", "commit": "abc123", "builtAt": null})"));
}

TEST_F(CommandsTest, PoisonedSettingsLockIsReported) {
  try {
    auto held = state_.settings.lock();
    throw std::runtime_error("failed while holding the settings");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error("set_theme", R"({"theme": "dark"})"), "internal state was left inconsistent by an earlier error");
  EXPECT_EQ(error("get_state"), "internal state was left inconsistent by an earlier error");
}

}  // namespace
}  // namespace ambrelle
