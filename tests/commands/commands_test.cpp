/*
 * Drives the program's commands by name and JSON arguments, over simulated displays but with the
 * real settings store, status and engine. A call goes through Commands to those parts; the test
 * then compares the JSON answer or error text, fresh copies of settings and status, and what
 * Outside recorded. The task pools run work on the calling thread, so effects can be checked as
 * soon as a call returns, except in the test that starts threaded pools. The commands are built
 * around particular pools and window commands, so a test that replaces one of these has to build
 * the commands again.
 */
#include "commands/commands.hpp"
#include "commands/shortcut_calls.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hw_color/fake_color_backend.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "engine/engine.hpp"
#include "messages/messages.hpp"
#include "shell/shell.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
// Time stands still at this value for the commands, so the ends of holds and pauses can be
// compared exactly: a hold of 120 minutes ends at kNow + 7200.
constexpr Instant kNow = 1781000000;

// What commands reach besides the state: the real engine (its thread not
// started) with its calls counted, and the rest of the program recorded
// instead of performed.
struct Outside final : EngineControl, StatePublisher, EngineJobs, ProgramFacts, ProgramActions, WindowCommands,
                       UpdateFlow {
  // Outside passes itself to the engine it owns, so what the engine asks of or tells the program
  // ends in the same answers and counters as the commands' calls. The engine is the first member
  // and is therefore built before those counters.
  explicit Outside(AppState& state) : engine(state, *this, *this) {}

  // Counted and then passed on, so a test can tell that a command woke the engine even though no
  // engine thread is running to act on it.
  void wake() override {
    ++wakes;
    engine.wake();
  }
  bool rescan() override { return engine.rescan(); }
  void restore_all() override {
    ++restores;
    engine.restore_all();
  }
  void record_colour(const DisplayId& id, std::uint16_t kelvin, ColorOutcome outcome) override {
    engine.record_colour(id, kelvin, outcome);
  }
  void forget_colour(const DisplayId& id) override { engine.forget_colour(id); }
  void forget_all_colours() override { engine.forget_all_colours(); }

  // Only counted: a refused command must leave the count alone, and a test that has already run
  // commands compares with a count it saved earlier.
  void publish() override { ++published; }
  void emit_state() override {}
  Status start_location_detection() override { return {}; }
  void start_update_check() override {}
  void start_update_install() override {}

  Instant now() override { return kNow; }
  BuildInfo build() override { return {"1.0.0", "abc123", std::nullopt}; }
  Language system_language() override { return Language::English; }
  Status request_exit() override {
    ++exits;
    return {};
  }
  // On failure autostart keeps its old value, as a refused system change would; the command must
  // then not store the setting either.
  Status set_autostart(bool enabled) override {
    if (autostart_fails) return fail("access denied");
    autostart = enabled;
    return {};
  }
  void reconcile_autostart() override {}
  // Runs on whichever thread runs the command and may block there, which is how a test imitates a
  // lookup that hangs.
  Result<bool> detect_location() override { return location ? location() : Result<bool>(false); }
  void pause_shortcuts(bool paused) override { shortcut_pauses.push_back(paused); }

  Status open_settings(const std::optional<std::string>&) override { return {}; }
  Status open_panel() override { return {}; }
  Status close_popover(const std::string&) override { return {}; }
  // Answers with the height it was given, so a test sees the number travel in as JSON and out
  // again unchanged.
  Result<double> fit_window(const std::string&, double height) override { return height; }
  Status identify(const std::vector<std::string>&) override { return {}; }

  // Counts the check before answering, so a check that fails is counted too.
  Result<std::optional<std::string>> check() override {
    ++checks;
    return update_check;
  }
  Status install() override { return update_install; }

  Engine engine;
  // Atomic because commands on pool threads may raise these while other threads run; the plain
  // members below are set and read by tests whose commands run inline, or are set before work is
  // dispatched.
  std::atomic<int> published{0}, wakes{0}, restores{0}, exits{0};
  bool autostart = false, autostart_fails = false;
  std::function<Result<bool>()> location;  // unset: nothing found
  std::vector<bool> shortcut_pauses;
  std::atomic<int> checks{0};
  // By default a check succeeds and finds no version, which the command answers as null; that is
  // different from a failed check.
  Result<std::optional<std::string>> update_check = std::optional<std::string>();
  Status update_install;
};

// The program's state over the simulated displays; commands run on the
// caller's thread (pools without threads) unless a test says otherwise.
class CommandsTest : public ::testing::Test {
 protected:
  // Scans both services once and puts the results into the status, because commands look there for
  // which displays exist and take colour. The status guard taken in the body lives until the
  // constructor ends, so building Outside and the commands must not need that lock.
  CommandsTest() : state_(signals_, SettingsStore(dir_ / "settings.json")) {
    state_.displays = DisplayService::start(signals_.held_elsewhere, [] {
                        return std::make_unique<hw_display::FakeDisplayBackend>();
                      }).value();
    state_.colour = ColorService::start(signals_.held_elsewhere, signals_.exiting.flag(), [] {
                      return std::make_unique<hw_color::FakeColorBackend>();
                    }).value();
    auto status = state_.status.lock();
    (*status)->set_displays(*state_.displays->scan());
    (*status)->set_color_displays(*state_.colour->scan());
    outside_ = std::make_unique<Outside>(state_);
    commands_ = make_commands(*outside_);
  }

  // Only the window commands vary; Outside plays the other program parts. The pools are taken as
  // they are at this call, so a test that replaces hardware_ or network_ must do so first and then
  // call this.
  std::unique_ptr<Commands> make_commands(WindowCommands& windows) {
    return std::make_unique<Commands>(
        state_, CommandParts{*outside_, *outside_, windows, *outside_, *outside_, *hardware_, *network_, *outside_});
  }

  // The current language outlives a single test. Without this, a test that switched to Polish
  // would make later comparisons with English texts fail.
  ~CommandsTest() override { set_current_language(Language::English); }

  Result<std::string> call(std::string_view command, std::string_view args = "{}") {
    return commands_->call(command, args);
  }
  // Expects the command to fail and returns its error text. If it succeeds after all, the failure
  // is recorded here and the text is empty, so the error of a successful result is never read.
  std::string error(std::string_view command, std::string_view args = "{}") {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok()) << command << " " << args;
    return answer.ok() ? std::string() : answer.error();
  }
  // Returns a copy and lets the lock go before the caller continues, so a test can run further
  // commands while it still holds the copy. Changes to the copy do not reach the store.
  Settings settings() { return (*state_.settings.lock())->read(); }
  EngineStatus status() { return **state_.status.lock(); }
  json state() { return json::parse(*call("get_state")); }

  // The order of these members matters: state_ is built from signals_ and dir_, and must be gone
  // before them. Members are destroyed in reverse, so the pools go first, then the commands,
  // Outside and the state.
  testing::TempDir dir_;
  Signals signals_;
  AppState state_;
  std::unique_ptr<Outside> outside_;
  std::unique_ptr<Commands> commands_;
  // Made before the commands, ended before them: their tasks use both.
  std::unique_ptr<TaskPool> hardware_ = TaskPool::inline_pool();
  std::unique_ptr<TaskPool> network_ = TaskPool::inline_pool();
};

// Each bad call must fail with its exact text, and together they must leave default settings, no
// known level and no publishing. That shows arguments are decoded in full before anything is
// changed.
TEST_F(CommandsTest, ArgumentsThatDoNotDecodeChangeNothing) {
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  };
  // A percent decodes anywhere from 0 to 255, so 256 and -1 are refused here, while 250 is
  // accepted and limited later. The long run of brackets must be stopped at 64 levels rather than
  // followed through all 100000.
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
      {"set_language", std::string(100000, '['),
       "invalid args for command `set_language`: nested deeper than 64 levels"},
      {"make_coffee", "{}", "command make_coffee not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args;
  EXPECT_EQ(settings(), Settings{});
  EXPECT_EQ(status().levels().size(), 0u);
  EXPECT_EQ(outside_->published, 0);
}

// Ids of displays that are not attached now are kept (the displays come
// back), but text that no display can have as its id is never stored.
TEST_F(CommandsTest, IdsThatNoDisplayCanHaveAreRefused) {
  // In order: empty, a line break that would begin a false log line, an embedded nul, an escape
  // character, the UTF-8 bytes of the next-line control character, and one byte over the longest
  // id. The nul case gives its length, 3 + 1 + 2 = 6, because a plain C string would end at the
  // nul.
  const std::string bad_ids[] = {
      "", "external-1\n[2026-12-13][08:10:33][ambrelle_lib][ERROR] forged", std::string("nul\0id", 6),
      "esc\x1b[2J", "next\xC2\x85line", std::string(hw_display::kMaxDisplayIdBytes + 1, 'A')};
  // ID in capitals marks where the id goes; the JSON keys are lower case, so the first match is
  // the placeholder. In save_settings the id is a key of the displays map, which must be checked
  // just like an argument.
  const char* calls[][2] = {
      {"set_level", R"({"id": ID, "metric": "brightness", "percent": 10})"},
      {"set_color_temperature", R"({"kelvin": 3000, "id": ID})"},
      {"pause_warmth", R"({"until": {"kind": "indefinitely"}, "id": ID})"},
      {"resume_warmth", R"({"id": ID})"},
      {"set_display_managed", R"({"id": ID, "managed": false})"},
      {"set_driver", R"({"id": ID, "metric": "brightness", "driver": "sun"})"},
      {"set_display_name", R"({"id": ID, "name": "Desk"})"},
      {"save_settings", R"({"settings": {"displays": {ID: {"customName": "Desk"}}}})"},
  };
  for (const auto& id : bad_ids) {
    for (const auto& [command, pattern] : calls) {
      std::string args = pattern;
      // dump() adds the quotes and escapes control characters, so the arguments stay valid JSON
      // and the refusal comes from the id check, not from the parser.
      args.replace(args.find("ID"), 2, json(id).dump());
      // Only part of the text is compared, because the rest names the command and argument and
      // differs from call to call.
      EXPECT_NE(error(command, args).find("expected a display id"), std::string::npos) << command << " " << args;
    }
  }
  EXPECT_EQ(settings(), Settings{});
  EXPECT_EQ(status().levels().size(), 0u);

  // A monitor that is unplugged now keeps what the user gives it.
  ASSERT_TRUE(call("set_display_name", R"({"id": "DISPLAY\\GSM5B7F\\305NDJX1A", "name": "Desk"})").ok());
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "indefinitely"}, "id": "DISPLAY\\GSM5B7F\\305NDJX1A"})").ok());
  // The doubled backslashes are JSON escapes in the raw strings above and C++ escapes here; both
  // spell the same id with single backslashes.
  EXPECT_EQ(settings().displays.at("DISPLAY\\GSM5B7F\\305NDJX1A").custom_name, "Desk");
}

TEST_F(CommandsTest, ResetAmbientCurveForgetsWhatWasTaught) {
  // The points are written straight into the store, as if already learned, so the test needs no
  // light sensor.
  ASSERT_TRUE((*state_.settings.lock())->update([](Settings& s) {
    s.ambient_light.points = {{30.0, -4}, {900.0, 7}};
  }).ok());
  ASSERT_TRUE(call("reset_ambient_curve").ok());
  EXPECT_TRUE(state()["settings"]["ambientLight"]["points"].empty());
  // The test never turned ambient light on, and clearing the curve must not do so either.
  EXPECT_EQ(state()["ambient"]["availability"], "off");
}

TEST_F(CommandsTest, SetLevelWritesLimitsAndHolds) {
  // 250 fits the decoded range of 0 to 255 but is over the top level, so it is cut to 100 and not
  // refused.
  ASSERT_TRUE(call("set_level", R"({"id": "external-1", "metric": "brightness", "percent": 250})").ok());
  auto s = status();
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ((s.level({"external-1", Metric::Brightness}).value_or(0)), 100);
  EXPECT_EQ(s.hold(), (ScheduleHold{true, kNow + 120 * 60}));
  EXPECT_EQ(outside_->published, 1);

  // Ends the hold from the first change; otherwise the check below could not tell whether
  // holdSchedule false was obeyed.
  ASSERT_TRUE(call("resume_schedule").ok());
  ASSERT_TRUE(call("set_level", R"({"id": "external-1", "metric": "contrast", "percent": 40, "holdSchedule": false})").ok());
  EXPECT_FALSE(status().hold().active);
  EXPECT_EQ((status().level({"external-1", Metric::Contrast}).value_or(0)), 40);

  // The internal panel has no contrast: the display refuses.
  EXPECT_EQ(error("set_level", R"({"id": "internal-1", "metric": "contrast", "percent": 40})"),
            "internal-1 did not accept a contrast change");
  set_current_language(Language::Polish);
  EXPECT_EQ(error("set_level", R"({"id": "nowhere", "metric": "brightness", "percent": 40})"),
            "nowhere nie przyjął zmiany jasności");
}

// A display without the metric is skipped here without an error, whereas set_level for that same
// display is refused.
TEST_F(CommandsTest, SetAllLevelsHoldsOnlyWhileFollowingTheSun) {
  ASSERT_TRUE(call("set_all_levels", R"({"metric": "contrast", "percent": 30})").ok());
  EXPECT_EQ((status().level({"external-1", Metric::Contrast}).value_or(0)), 30);
  EXPECT_EQ(status().levels().count({"internal-1", Metric::Contrast}), 0u);
  EXPECT_TRUE(status().hold().active);

  ASSERT_TRUE(call("set_follow_sun", R"({"enabled": false})").ok());
  // Clears the hold left by the first half, so an active hold at the end could only come from the
  // last call.
  ASSERT_TRUE(call("resume_schedule").ok());
  ASSERT_TRUE(call("set_all_levels", R"({"metric": "brightness", "percent": 70})").ok());
  EXPECT_FALSE(status().hold().active);
}

// Each display moves from its own level by the user's step, within 0–100;
// a display whose level is not known yet, or that is not managed, is left
// alone.
TEST_F(CommandsTest, StepLevelsMovesEachDisplayFromItsOwnLevel) {
  // holdSchedule is false in both calls so that the hold seen further down can only come from
  // step_levels.
  ASSERT_TRUE(call("set_level", R"({"id": "external-1", "metric": "brightness", "percent": 97, "holdSchedule": false})").ok());
  ASSERT_TRUE(call("set_level", R"({"id": "internal-1", "metric": "brightness", "percent": 40, "holdSchedule": false})").ok());
  ASSERT_FALSE(status().hold().active);
  const int published = outside_->published;

  ASSERT_TRUE(call("step_levels", R"({"metric": "brightness", "steps": 1})").ok());
  // The default step is 5 points: 97 + 5 = 102 is limited to 100, and 40 + 5 gives 45.
  EXPECT_EQ(status().level({"external-1", Metric::Brightness}), std::uint8_t{100});
  EXPECT_EQ(status().level({"internal-1", Metric::Brightness}), std::uint8_t{45});
  EXPECT_EQ(status().levels().count({"external-1", Metric::Contrast}), 0u) << "contrast unknown: untouched";
  EXPECT_TRUE(status().hold().active) << "a manual change while following the sun";
  EXPECT_GT(outside_->published, published);

  // Three steps down of 25 make -75: external-1 goes from 100 to 25, and internal-1 from 45 to
  // -30, which is limited to 0.
  ASSERT_TRUE((*state_.settings.lock())->update([](Settings& s) { s.level_step = 25; }).ok());
  ASSERT_TRUE(call("step_levels", R"({"metric": "brightness", "steps": -3})").ok());
  EXPECT_EQ(status().level({"external-1", Metric::Brightness}), std::uint8_t{25});
  EXPECT_EQ(status().level({"internal-1", Metric::Brightness}), std::uint8_t{0});

  ASSERT_TRUE(call("set_display_managed", R"({"id": "external-1", "managed": false})").ok());
  ASSERT_TRUE(call("step_levels", R"({"metric": "brightness", "steps": 1})").ok());
  EXPECT_EQ(status().level({"external-1", Metric::Brightness}), std::uint8_t{25}) << "not managed";
  // The managed display still moves, from 0 to 25, so the call itself worked and only the
  // unmanaged one was left out.
  EXPECT_EQ(status().level({"internal-1", Metric::Brightness}), std::uint8_t{25});

  EXPECT_EQ(error("step_levels", R"({"metric": "brightness", "steps": 101})"),
            "invalid args `steps` for command `step_levels`: invalid value: integer `101`, expected an integer from -100 to 100");
  EXPECT_EQ(error("step_levels", R"({"metric": "brightness", "steps": "up"})"),
            "invalid args `steps` for command `step_levels`: invalid type: string \"up\", expected an integer");
}

// A press runs the commands its action names, on the state as it is at the
// press: each effect as the document's own call would have it.
TEST_F(CommandsTest, ShortcutsRunTheirActions) {
  // Settings and status are read anew at each press, so a press builds on the result of the one
  // before. ASSERT_TRUE returns from this lambda only: a failed call ends the press, not the test.
  auto press = [&](ShortcutAction action) {
    for (const auto& c : shortcut_calls(action, settings(), status())) {
      auto answer = call(c.command, c.args);
      ASSERT_TRUE(answer.ok()) << c.command << " " << c.args << ": " << answer.error();
    }
  };
  ASSERT_TRUE(
      call("set_level",
           R"({"id": "internal-1", "metric": "brightness", "percent": 40, "holdSchedule": false})")
          .ok());
  press(ShortcutAction::Brighter);
  EXPECT_EQ(status().level({"internal-1", Metric::Brightness}), std::uint8_t{45});
  press(ShortcutAction::Darker);
  press(ShortcutAction::Darker);
  EXPECT_EQ(status().level({"internal-1", Metric::Brightness}), std::uint8_t{35});
  EXPECT_TRUE(status().hold().active);

  // Kept as a named copy because id below refers into it for the rest of the test.
  const auto colour_ids = status().accepting_colour();
  ASSERT_FALSE(colour_ids.empty());
  const auto& id = colour_ids.front();
  press(ShortcutAction::Warmer);  // 153.8 mired + 20
  // A step is taken in mired, a million divided by kelvin: 1000000 / 6500 = 153.846, plus 20 is
  // 173.846, and 1000000 / 173.846 is about 5752.
  EXPECT_EQ(status().colour(id), std::uint16_t{5752});
  EXPECT_EQ(settings().displays[id].manual_color, std::uint16_t{5752});
  press(ShortcutAction::Cooler);
  // Accepts either no remembered colour or the neutral one, since both mean an untinted screen.
  EXPECT_EQ(status().colour(id).value_or(kNeutralKelvin), kNeutralKelvin);
  ASSERT_TRUE(call("set_color_temperature", R"({"kelvin": 10000})").ok());
  EXPECT_TRUE(shortcut_calls(ShortcutAction::Cooler, settings(), status()).empty())
      << "nothing is cooler than the coolest";
  // 1210 K is about 826.4 mired; 20 more would give about 1181 K, which is below the warmest
  // allowed value, so the result is 1200.
  ASSERT_TRUE(call("set_color_temperature", R"({"kelvin": 1210})").ok());
  press(ShortcutAction::Warmer);
  EXPECT_EQ(status().colour(id), std::uint16_t{1200});

  press(ShortcutAction::PauseColorHour);
  EXPECT_EQ(settings().warmth_pause, (WarmthPause{WarmthPause::Kind::Until, kNow + 3600}));

  const int published = outside_->published;
  ASSERT_TRUE(call("pause_shortcuts", R"({"paused": true})").ok());
  ASSERT_TRUE(call("pause_shortcuts", R"({"paused": false})").ok());
  EXPECT_EQ(outside_->shortcut_pauses, (std::vector<bool>{true, false}));
  EXPECT_EQ(outside_->published, published + 2) << "publishing binds them anew";
  // The number 1 is not taken for true; only a JSON boolean will do.
  EXPECT_FALSE(call("pause_shortcuts", R"({"paused": 1})").ok());

  // Following the sun is on by default, so the first press turns it off and the second turns it on
  // again. The earlier presses left a hold, which is what the last check needs.
  press(ShortcutAction::ToggleFollowSun);
  EXPECT_FALSE(settings().follow_sun);
  press(ShortcutAction::ToggleFollowSun);
  EXPECT_TRUE(settings().follow_sun);
  EXPECT_FALSE(status().hold().active) << "following the sun again ends the hold";
}

TEST_F(CommandsTest, ColourTemperatureIsLimitedAndRemembered) {
  struct Case {
    const char* kelvin;
    std::optional<std::uint16_t> stored;
  };
  // Values outside 1200 to 10000 are moved to the nearer limit. 6500 is neutral and is stored as
  // no manual colour, which also wipes the 4000 left by the case before it.
  const Case cases[] = {{"900", 1200}, {"20000", 10000}, {"4000", 4000}, {"6500", std::nullopt}};
  for (const auto& c : cases) {
    ASSERT_TRUE(call("set_color_temperature", std::string(R"({"kelvin": )") + c.kelvin + "}").ok()) << c.kelvin;
    // Binding the loop to a member of the returned copy keeps the whole copy alive until the loop
    // ends.
    for (const auto& [id, display] : settings().displays) {
      EXPECT_EQ(display.manual_color, c.stored) << c.kelvin << " " << id;
    }
  }
  EXPECT_TRUE(status().hold().active);  // the default warmth schedule is in force
  EXPECT_EQ(error("set_color_temperature", R"({"kelvin": 3000, "id": "nowhere"})"),
            "no display on this machine takes a colour change");

  // The colour memory and the settings' record of it move together, on
  // the way in and on the way out.
  ASSERT_TRUE(call("set_color_temperature", R"({"kelvin": 4000, "id": "external-1"})").ok());
  EXPECT_EQ(status().colour("external-1"), std::uint16_t{4000});
  EXPECT_TRUE(settings().color_applied);
  // Ends the hold taken by the colour changes, so the hold checked below must have been taken by
  // reset_color itself.
  ASSERT_TRUE(call("resume_schedule").ok());
  ASSERT_TRUE(call("reset_color").ok());
  EXPECT_TRUE(status().manual_colours().empty());
  EXPECT_FALSE(settings().color_applied);
  EXPECT_EQ(settings().displays.at("external-1").manual_color, std::nullopt);
  EXPECT_EQ(status().hold(), (ScheduleHold{true, kNow + 120 * 60}));
  EXPECT_EQ(outside_->restores, 1);
}

// A colour asked of a display with HDR on says why it cannot be, in the
// user's language, and writes nothing.
TEST_F(CommandsTest, AColourForADisplayWithHdrOnSaysHdrIsOn) {
  (*state_.status.lock())
      ->set_color_displays({{"external-1", "ASUS PG32UCDP", false, true},
                            {"internal-1", "Built-in Display", false}});
  EXPECT_EQ(error("set_color_temperature", R"({"kelvin": 3000, "id": "external-1"})"),
            "colour is unavailable while HDR is on");
  // This display refuses colour but has no HDR on, so it gets the general text; the HDR reason
  // must not spread to it from its neighbour.
  EXPECT_EQ(error("set_color_temperature", R"({"kelvin": 3000, "id": "internal-1"})"),
            "no display on this machine takes a colour change");
  set_current_language(Language::Polish);
  // With no id the request goes to all displays. None accepts colour, and the HDR reason is given
  // because one of them has HDR on.
  EXPECT_EQ(error("set_color_temperature", R"({"kelvin": 3000})"),
            "kolor jest niedostępny, gdy włączony jest HDR");
  EXPECT_TRUE(state_.colour->guarded_ids().empty());
  // operator[] may add an empty entry, but only to the copy that settings() returned.
  EXPECT_EQ(settings().displays["external-1"].manual_color, std::nullopt);
}

TEST_F(CommandsTest, PausesForAllAndForOne) {
  // A pause of 0 minutes is raised to one minute, so it ends at kNow + 60 and not at once.
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "minutes", "minutes": 0}, "id": "external-1"})").ok());
  EXPECT_EQ(settings().displays.at("external-1").warmth_pause,
            (WarmthPause{WarmthPause::Kind::Until, kNow + 60}));
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "minutes", "minutes": 5000}})").ok());
  Settings s = settings();
  // 5000 minutes are cut to 1440, a full day. The pause for all also replaces the display's own
  // pause, so no shorter one is left beside it.
  EXPECT_EQ(s.warmth_pause, (WarmthPause{WarmthPause::Kind::Until, kNow + 1440 * 60}));
  EXPECT_FALSE(s.displays.at("external-1").warmth_pause.has_value());
  EXPECT_EQ(outside_->wakes, 2);

  // Resuming one display keeps the others paused until the same time.
  ASSERT_TRUE(call("resume_warmth", R"({"id": "external-1"})").ok());
  s = settings();
  // The common pause is split up: it disappears, external-1 gets none, and internal-1 receives its
  // own with the same end.
  EXPECT_FALSE(s.warmth_pause.has_value());
  EXPECT_FALSE(s.displays.at("external-1").warmth_pause.has_value());
  EXPECT_EQ(s.displays.at("internal-1").warmth_pause, (WarmthPause{WarmthPause::Kind::Until, kNow + 1440 * 60}));

  EXPECT_EQ(error("pause_warmth", R"({"until": {"kind": "untilSunrise"}})"),
            "there is no sunrise to wait for: set a location, or choose another length");
  // Sunrise can only be worked out for a place, so the same request that just failed succeeds once
  // a location is set.
  ASSERT_TRUE(call("set_manual_location", R"({"latitude": 52.23, "longitude": 21.01})").ok());
  ASSERT_TRUE(call("pause_warmth", R"({"until": {"kind": "untilSunrise"}})").ok());
  auto until = settings().warmth_pause;
  ASSERT_TRUE(until.has_value());
  // Only bounds are checked, not a computed sunrise: the next one must lie ahead and within 24
  // hours.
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
  // The document tries to clear the pause and the cached location and to change the manual colour,
  // and it leaves out internal-1. A window may send such a stale copy, so just the user's own
  // choices in it may be taken over.
  json incoming = json::parse(R"({"theme": "dark", "warmthPause": null, "cachedLocation": null,
                                  "displays": {"external-1": {"manualColor": 5000, "customName": "Left"}}})");
  ASSERT_TRUE(call("save_settings", json{{"settings", incoming}}.dump()).ok());
  Settings s = settings();
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_EQ(s.cached_location, (CachedLocation{1, 2, {}, 3, "ip"}));
  // The colour stays 4000 although the document says 5000, while the custom name beside it in the
  // same entry is taken.
  EXPECT_EQ(s.displays.at("external-1").manual_color, 4000);
  EXPECT_EQ(s.displays.at("external-1").custom_name, "Left");
  // A display that the document does not mention keeps its entry.
  EXPECT_EQ(s.displays.at("internal-1").name, "Built-in Display");
  EXPECT_FALSE(status().hold().active);
}

TEST_F(CommandsTest, SettingEditsFollowTheirRules) {
  ASSERT_TRUE(call("set_display_name", R"({"id": "external-1", "name": "  Desk  "})").ok());
  EXPECT_EQ(settings().displays.at("external-1").custom_name, "Desk");
  // Blank, null and missing all mean no custom name. The name is set again before each form, so
  // each must do the clearing itself.
  for (const char* blank : {R"({"id": "external-1", "name": "   "})", R"({"id": "external-1", "name": null})",
                            R"({"id": "external-1"})"}) {
    ASSERT_TRUE(call("set_display_name", "{\"id\": \"external-1\", \"name\": \"x\"}").ok());
    ASSERT_TRUE(call("set_display_name", blank).ok());
    EXPECT_EQ(settings().displays.at("external-1").custom_name, std::nullopt) << blank;
  }

  // The limits themselves are allowed: 90 and -180 pass, while 90.0001 below does not. Unlike a
  // display name, the label keeps its spaces.
  ASSERT_TRUE(call("set_manual_location", R"({"latitude": 90.0, "longitude": -180.0, "label": " Pole "})").ok());
  EXPECT_EQ(settings().location, (LocationSetting{LocationSetting::Mode::Manual, 90.0, -180.0, " Pole "}));
  EXPECT_EQ(error("set_manual_location", R"({"latitude": 90.0001, "longitude": 0})"),
            "latitude must be between -90 and 90, longitude between -180 and 180");

  outside_->autostart_fails = true;
  // The system is asked first and the setting stored only if that worked, so the two cannot
  // disagree after a failure.
  EXPECT_EQ(error("set_autostart", R"({"enabled": true})"), "could not change the startup setting: access denied");
  EXPECT_FALSE(settings().start_at_login);
  outside_->autostart_fails = false;
  ASSERT_TRUE(call("set_autostart", R"({"enabled": true})").ok());
  EXPECT_TRUE(outside_->autostart && settings().start_at_login);

  ASSERT_TRUE(call("silence_color_app", R"({"name": "f.lux"})").ok());
  EXPECT_EQ(settings().silenced_color_apps, std::set<std::string>{"f.lux"});
  ASSERT_TRUE(call("set_driver", R"({"id": "external-1", "metric": "contrast", "driver": "system"})").ok());
  EXPECT_EQ(settings().displays.at("external-1").drivers.contrast, Driver::System);
  // Leaving the driver out removes the display's own choice instead of being an error.
  ASSERT_TRUE(call("set_driver", R"({"id": "external-1", "metric": "contrast"})").ok());
  EXPECT_EQ(settings().displays.at("external-1").drivers.contrast, std::nullopt);

  // A command with nothing to return answers the JSON text null, not an empty string.
  EXPECT_EQ(*call("close_popover", R"({"label": "settings"})"), "null");
  EXPECT_EQ(*call("fit_window", R"({"label": "menu", "height": 100.5})"), "100.5");
}

TEST_F(CommandsTest, WindowCommandsFailUntilTheShellIsInstalled) {
  auto shell = Shell::create({});
  // From here the window commands go to a shell in which nothing has been installed, not to
  // Outside, which would accept them all.
  commands_ = make_commands(*shell);
  const char* cases[][2] = {
      {"open_settings", R"({"section": "general"})"},
      {"open_panel", "{}"},
      {"close_popover", R"({"label": "menu"})"},
      {"fit_window", R"({"label": "menu", "height": 100})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c[0], c[1]), kWindowsNotReady) << c[0];
  // Numbering the displays is only logged when it cannot be done.
  testing::LogCapture log;
  // This command answers null even though its work failed; the log is the one place where the
  // failure shows.
  EXPECT_EQ(*call("identify_displays"), "null");
  EXPECT_TRUE(log.contains("could not put the numbers on the monitors: the windows are not ready yet"));
}

// The commands pass the update flow's answers on; turning background checks
// on checks at once, turning them off does not.
TEST_F(CommandsTest, UpdateCommandsAnswerWithTheFlowsResult) {
  outside_->update_check = std::optional<std::string>("1.2.0");
  // Answers are JSON text, so a version comes back with its quotes while no version is a bare
  // null.
  EXPECT_EQ(*call("check_for_updates"), R"("1.2.0")");
  outside_->update_check = std::optional<std::string>();
  EXPECT_EQ(*call("check_for_updates"), "null");
  outside_->update_check = fail(std::string("an update is already being checked or installed"));
  EXPECT_EQ(error("check_for_updates"), "an update is already being checked or installed");

  outside_->update_install = fail(std::string("that version is no longer being offered"));
  EXPECT_EQ(error("install_update"), "that version is no longer being offered");
  outside_->update_install = {};
  EXPECT_EQ(*call("install_update"), "null");

  // Forgets the checks counted above. update_check still holds the failure set earlier, so the
  // next command saves its choice and then reports a check that fails.
  outside_->checks = 0;
  EXPECT_EQ(error("set_update_checks", R"({"enabled": true})"),
            "an update is already being checked or installed");
  EXPECT_TRUE(settings().updates.check);  // the choice itself is kept
  EXPECT_EQ(outside_->checks, 1);
  ASSERT_TRUE(call("set_update_checks", R"({"enabled": false})").ok());
  EXPECT_FALSE(settings().updates.check);
  EXPECT_EQ(outside_->checks, 1);
}

// Location lookups that hang on a dead network hold the network pool, never
// a level or colour command.
TEST_F(CommandsTest, SlowNetworkDoesNotDelayLevels) {
  // Each pool gets two threads, few enough for hanging lookups to fill the network pool. The
  // commands are built again afterwards because the old ones were made with the inline pools.
  hardware_ = TaskPool::start("test-hardware", 2).value();
  network_ = TaskPool::start("test-network", 2).value();
  commands_ = make_commands(*outside_);
  std::mutex mutex;
  std::condition_variable changed;
  bool network_back = false;
  int lookups = 0, answered = 0;
  // Each lookup reports that it has begun and then blocks its thread until the test brings the
  // network back. wait() releases the mutex, so other lookups and answers can still be counted.
  outside_->location = [&]() -> Result<bool> {
    std::unique_lock lock(mutex);
    ++lookups;
    changed.notify_all();
    changed.wait(lock, [&] { return network_back; });
    return false;
  };
  auto dispatch = [&](std::string command, std::string args) {
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.args = std::move(args);
    // Serves as both resolve and reject, so it counts answers of either kind. It refers to this
    // test's local variables, which is why both pools must be joined before the test returns.
    auto done = [&](std::string) {
      std::lock_guard lock(mutex);
      ++answered;
      changed.notify_all();
    };
    invocation.resolve = done;
    invocation.reject = done;
    commands_->dispatch(std::move(invocation));
  };
  // Three lookups for two threads: two block and the third stays queued, so the pool has no thread
  // left.
  for (int i = 0; i < 3; ++i) dispatch("detect_location_now", "{}");
  {
    std::unique_lock lock(mutex);
    // EXPECT and not ASSERT: returning early would skip setting network_back, and the blocked
    // lookups would never end.
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return lookups == 2; }));
  }
  dispatch("set_level", R"({"id": "external-1", "metric": "brightness", "percent": 30})");
  dispatch("set_color_temperature", R"({"kelvin": 4000})");
  {
    std::unique_lock lock(mutex);
    // No lookup can finish yet, so these two answers must be the level and the colour command.
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return answered == 2; }));
    EXPECT_FALSE(network_back);
    network_back = true;
    changed.notify_all();
  }
  EXPECT_EQ(status().level({"external-1", Metric::Brightness}), std::uint8_t{30});
  // The joins also make it correct to read answered below without the mutex. The total is three
  // lookups plus two hardware commands, which makes 5.
  hardware_.reset();  // joins: every queued command has answered
  network_.reset();
  EXPECT_EQ(answered, 5);
}

TEST_F(CommandsTest, StateAndVersion) {
  json s = state();
  EXPECT_EQ(s["displays"].size(), 2u);
  EXPECT_EQ(s["now"], kNow);
  // Both sides are parsed before comparing, so the order of keys and the spacing do not matter.
  // The build time that Outside leaves unset must appear as null, not be left out.
  EXPECT_EQ(json::parse(*call("app_version")),
            json::parse(R"({"version": "1.0.0", "commit": "abc123", "builtAt": null})"));
}

TEST_F(CommandsTest, PoisonedSettingsLockIsReported) {
  try {
    // The guard must still be alive when the exception is thrown: being released during unwinding
    // is what marks the lock as poisoned.
    auto held = state_.settings.lock();
    throw std::runtime_error("failed while holding the settings");
  } catch (const std::runtime_error&) {
  }
  // Both a command that writes and one that only reads must report the poisoned lock as an error
  // rather than throw or use the settings.
  EXPECT_EQ(error("set_theme", R"({"theme": "dark"})"), "internal state was left inconsistent by an earlier error");
  EXPECT_EQ(error("get_state"), "internal state was left inconsistent by an earlier error");
}

}  // namespace
}  // namespace ambrelle
