/*
 * Runs hand-built settings and engine states through derive_snapshot and snapshot_json, then
 * checks the resulting JSON member by member. Time enters as the fixed kNow, so pauses, holds and
 * recent moves are placed before or after it by plain subtraction. Most tests start from the
 * status of two_displays() and go through the snapshot() helper; those that need key order or a
 * room-light reading call derive_snapshot directly. An EngineStatus is changed between snapshots
 * within a test, so later expectations build on the calls made before them.
 */
#include "commands/snapshot.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ambrelle {
namespace {

using json = nlohmann::json;
using hw_display::ControlKind;

// The hour matters as well as the date: EffectiveLocation expects the sun more than 30 degrees up
// over Warsaw at this instant.
constexpr Instant kNow = 1781000000;  // 2026-06-09, midday in Europe

// The two displays differ on purpose. MON\A has both brightness and contrast, takes colour and had
// its colour applied; MON\B has brightness alone, takes no colour and had the same 4000 K refused.
// Contrast of MON\A gets a move but no level, which lets a test see a supported control whose
// value is unknown.
EngineStatus two_displays() {
  EngineStatus s;
  s.set_displays({{"MON\\A", "DELL U2720Q", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}},
                  {"MON\\B", "Built-in", {Metric::Brightness}, ControlKind::InternalPanel, {}}});
  s.set_color_displays({{"MON\\A", "\\\\.\\DISPLAY1", true}, {"MON\\B", "\\\\.\\DISPLAY2", false}});
  s.record_level({"MON\\A", Metric::Brightness}, 64);
  // These two moves sit on either side of the limit: 119 seconds ago still counts as moved
  // elsewhere, 120 seconds ago does not.
  s.note_moved({"MON\\A", Metric::Brightness}, kNow - 119);
  s.note_moved({"MON\\A", Metric::Contrast}, kNow - 120);
  s.record_colour("MON\\A", 4000, ColorOutcome::Applied);
  s.record_colour("MON\\B", 4000, ColorOutcome::Refused);
  s.mark_scanned();
  return s;
}

json snapshot(const Settings& settings, const EngineStatus& status, bool contended = false,
              Language system = Language::English) {
  // Going through the text tests the serialised form, not just the derived record. nlohmann::json
  // sorts object keys when it parses, so the result of this helper can't show the order in which
  // members were written.
  return json::parse(snapshot_json(derive_snapshot(settings, status, kNow, contended, system)));
}

TEST(SnapshotTest, KeysInOrderAndDisplayValues) {
  Settings settings;
  settings.displays["MON\\A"].custom_name = "Desk";
  auto snap = snapshot(settings, two_displays());
  // ordered_json keeps the members in document order, which the key list below compares. Adding,
  // removing or moving a top-level member of the snapshot means changing that list too.
  auto ordered = nlohmann::ordered_json::parse(
      snapshot_json(derive_snapshot(settings, two_displays(), kNow, false, Language::English)));
  std::vector<std::string> keys;
  for (auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "scanned", "displays", "color", "sun",
                                            "coordinates", "locationLabel", "locationSource",
                                            "overrideUntil", "overrideActive", "locale",
                                            "systemLocale", "updates", "now", "shortcuts",
                                            "ambient"}));
  const auto& a = snap["displays"][0];
  EXPECT_EQ(a["id"], "MON\\A");
  EXPECT_EQ(a["name"], "Desk");
  EXPECT_EQ(a["hardwareName"], "DELL U2720Q");
  EXPECT_EQ(a["control"], "ddc");
  EXPECT_EQ(a["brightness"]["value"], 64);
  EXPECT_EQ(a["brightness"]["movedElsewhere"], true);
  EXPECT_EQ(a["contrast"]["movedElsewhere"], false);  // 120 s ago: no longer
  // No contrast level was recorded, so the value is null and not 0, which would read as a real
  // level.
  EXPECT_EQ(a["contrast"]["value"], nullptr);
  EXPECT_EQ(a["brightness"]["driver"], "sun");
  EXPECT_EQ(a["brightness"]["tracked"], true);
  EXPECT_EQ(a["warmth"]["kelvin"], 4000);
  EXPECT_EQ(a["acceptsColor"], true);
  EXPECT_EQ(a["managed"], true);
  const auto& b = snap["displays"][1];
  EXPECT_EQ(b["control"], "internalPanel");
  EXPECT_EQ(b["contrast"]["supported"], false);
  EXPECT_EQ(b["contrast"]["tracked"], false);
  // The refused 4000 K isn't shown as the display's warmth; it reports the neutral 6500 with the
  // refusal beside it.
  EXPECT_EQ(b["warmth"]["kelvin"], 6500);
  EXPECT_EQ(b["warmth"]["refused"], true);
  EXPECT_EQ(b["acceptsColor"], false);
  EXPECT_EQ(snap["color"], json::parse(R"({"supported": true, "neutral": 6500, "warmest": 1200,
                                           "contended": false, "rivals": [], "silenced": false,
                                           "fullscreen": false, "fullscreenApp": null})"));
  EXPECT_EQ(snap["now"], kNow);
}

// A display with HDR on says so in its warmth record and takes no colour;
// without HDR the record says false, as on every Linux display.
TEST(SnapshotTest, ADisplayWithHdrOnReportsItsColourUnavailable) {
  EngineStatus status = two_displays();
  // This replaces the list set by two_displays(). MON\B now takes colour, so colour as a whole
  // stays supported while MON\A, with HDR on, does not take part.
  status.set_color_displays(
      {{"MON\\A", "\\\\.\\DISPLAY1", false, true}, {"MON\\B", "\\\\.\\DISPLAY2", true}});
  auto snap = snapshot(Settings{}, status);
  const auto& a = snap["displays"][0];
  EXPECT_EQ(a["warmth"]["hdr"], true);
  EXPECT_EQ(a["warmth"]["supported"], false);
  EXPECT_EQ(a["warmth"]["tracked"], false);
  EXPECT_EQ(a["acceptsColor"], false);
  EXPECT_EQ(snap["displays"][1]["warmth"]["hdr"], false);
  EXPECT_EQ(snap["color"]["supported"], true);

  auto ordered = nlohmann::ordered_json::parse(
      snapshot_json(derive_snapshot(Settings{}, status, kNow, false, Language::English)));
  std::vector<std::string> keys;
  for (auto& [key, value] : ordered["displays"][0]["warmth"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "kelvin", "scheduled", "tracked", "driver",
                                            "refused", "paused", "pausedUntil", "hdr"}));

  // With MON\B gone from the list, the one display left takes no colour, so the overall flag turns
  // false.
  status.set_color_displays({{"MON\\A", "\\\\.\\DISPLAY1", false, true}});
  EXPECT_EQ(snapshot(Settings{}, status)["color"]["supported"], false);
}

// Each action reports what became of its key chord, and only of the chord
// the settings ask for now: one bound earlier and since changed is pending.
TEST(SnapshotTest, ShortcutsReportTheirBinding) {
  Settings settings;
  auto chord = [](const char* text) { return parse_key_chord(text).value(); };
  settings.shortcuts = {{ShortcutAction::Brighter, chord("Ctrl+Alt+Up")},
                        {ShortcutAction::Darker, chord("Ctrl+Alt+Down")},
                        {ShortcutAction::Warmer, chord("Ctrl+Alt+Left")},
                        {ShortcutAction::Cooler, chord("Ctrl+Alt+Right")}};
  EngineStatus status;
  // Each state is stored with the chord it was reached for. Cooler is bound to Ctrl+Alt+F1 while
  // the settings ask for Ctrl+Alt+Right, which gives "pending". ToggleFollowSun is bound here but
  // has no chord in the settings, which gives "unbound".
  status.set_shortcuts(
      {{ShortcutAction::Brighter, {chord("Ctrl+Alt+Up"), ShortcutState::Bound}},
       {ShortcutAction::Darker, {chord("Ctrl+Alt+Down"), ShortcutState::HeldElsewhere}},
       {ShortcutAction::Warmer, {chord("Ctrl+Alt+Left"), ShortcutState::Unsupported}},
       {ShortcutAction::Cooler, {chord("Ctrl+Alt+F1"), ShortcutState::Bound}},
       {ShortcutAction::ToggleFollowSun, {chord("Ctrl+Alt+F2"), ShortcutState::Bound}}});
  EXPECT_EQ(snapshot(settings, status)["shortcuts"], json::parse(R"({
    "brighter": "bound", "darker": "heldElsewhere", "warmer": "unsupported", "cooler": "pending",
    "pauseColorHour": "unbound", "toggleFollowSun": "unbound"})"));
}

TEST(SnapshotTest, TheRoomsLightMovesScheduledBrightnessAndShowsItsCurve) {
  Settings settings;
  // Equal day and night levels keep the scheduled value the same whatever the position of the sun,
  // so a difference below can come only from the room's light.
  settings.configuration.brightness = {80, 80, {}};
  settings.configuration.contrast = {50, 50, {}};
  settings.ambient_light.enabled = true;
  auto plain = snapshot(settings, two_displays());
  // The setting is on, yet the helper passes no AmbientStatus: availability comes from that status
  // and not from the setting.
  EXPECT_EQ(plain["ambient"]["availability"], "off");
  EXPECT_EQ(plain["ambient"]["lux"], nullptr);

  const AmbientStatus room{AmbientAvailability::Available, 3.5, 30};
  auto snap = json::parse(snapshot_json(
      derive_snapshot(settings, two_displays(), kNow, false, Language::English, room)));
  EXPECT_EQ(snap["ambient"]["availability"], "available");
  EXPECT_EQ(snap["ambient"]["lux"], 3.5);
  EXPECT_EQ(snap["ambient"]["offset"], 30);
  EXPECT_EQ(snap["displays"][0]["brightness"]["scheduled"], 100);  // 80 + 30, capped
  // The offset of 30 moves brightness only; contrast stays at its scheduled 50.
  EXPECT_EQ(snap["displays"][0]["contrast"]["scheduled"], 50);
  const auto& curve = snap["ambient"]["curve"];
  ASSERT_GE(curve.size(), 2u);
  // The curve runs from the darkest to the brightest light, and its ends are the default band, -30
  // and 20. The offset of 30 above lies outside that band and is still reported, since it is taken
  // from the status as given.
  EXPECT_EQ(curve.front()[1], -30);
  EXPECT_EQ(curve.back()[1], 20);
  EXPECT_LT(curve.front()[0].get<double>(), curve.back()[0].get<double>());
}

TEST(SnapshotTest, EffectiveLocation) {
  Settings none;
  auto snap = snapshot(none, {});
  EXPECT_EQ(snap["coordinates"], nullptr);
  EXPECT_EQ(snap["sun"], nullptr);
  EXPECT_EQ(snap["locationLabel"], nullptr);
  EXPECT_EQ(snap["locationSource"], nullptr);

  Settings manual;
  // The manual place wins over the cached one for both coordinates and label. The source is still
  // read from the cached record, hence "ipapi" below.
  manual.location = {LocationSetting::Mode::Manual, 52.23, 21.01, std::string("Warszawa")};
  manual.cached_location = CachedLocation{50.06, 19.94, std::string("Kraków"), kNow - 60, "ipapi"};
  snap = snapshot(manual, {});
  EXPECT_EQ(snap["coordinates"], json::parse("[52.23, 21.01]"));
  EXPECT_EQ(snap["locationLabel"], "Warszawa");
  EXPECT_EQ(snap["locationSource"], "ipapi");
  ASSERT_TRUE(snap["sun"].is_object());
  EXPECT_GT(snap["sun"]["elevation"].get<double>(), 30.0);
  EXPECT_EQ(snap["sun"]["polar"], nullptr);

  Settings automatic = manual;
  // In automatic mode the zeros given here are ignored and the cached place is used instead.
  automatic.location = {LocationSetting::Mode::Auto, 0, 0, {}};
  snap = snapshot(automatic, {});
  EXPECT_EQ(snap["coordinates"], json::parse("[50.06, 19.94]"));
  EXPECT_EQ(snap["locationLabel"], "Kraków");

  Settings outside = manual;
  // A latitude of 95 is off the globe. The result is no location at all, without falling back on
  // the cached place, and without coordinates there is no sun record either.
  outside.location.latitude = 95;
  snap = snapshot(outside, {});
  EXPECT_EQ(snap["coordinates"], nullptr);
  EXPECT_EQ(snap["sun"], nullptr);
}

TEST(SnapshotTest, SaysWhichFullScreenProgramKeepsTheColourNeutral) {
  Settings s;
  s.neutral_fullscreen = {true, {"obs64"}};
  EngineStatus status = two_displays();
  // The expected values are json so that one column can hold a name or null. A program is named
  // only while it really keeps the colour neutral, so every row with fullscreen false expects a
  // null name.
  struct Case {
    Foreground front;
    bool enabled;
    json fullscreen, app;
  } cases[] = {
      {{true, "mpv"}, true, true, "mpv"},
      {{true, ""}, true, true, nullptr},  // the system did not name it
      {{false, "mpv"}, true, false, nullptr},
      {{true, "OBS64.EXE"}, true, false, nullptr},  // an exception
      {{true, "mpv"}, false, false, nullptr},       // the setting is off
  };
  for (const auto& c : cases) {
    s.neutral_fullscreen.enabled = c.enabled;
    status.set_foreground(c.front);
    auto color = snapshot(s, status)["color"];
    EXPECT_EQ(color["fullscreen"], c.fullscreen) << c.front.process;
    EXPECT_EQ(color["fullscreenApp"], c.app) << c.front.process;
  }
  // Nothing to keep neutral without a display that takes a colour.
  s.neutral_fullscreen.enabled = true;
  status.set_foreground({true, "mpv"});
  status.set_color_displays({});
  EXPECT_EQ(snapshot(s, status)["color"]["fullscreen"], false);
}

TEST(SnapshotTest, HoldPausesDriversAndRivals) {
  Settings s;
  // This shared pause ended an hour before kNow and no longer counts. MON\A has an open pause of
  // its own, which is in force and has no end to report, so pausedUntil is null.
  s.warmth_pause = WarmthPause{WarmthPause::Kind::Until, static_cast<std::uint64_t>(kNow - 3600)};
  s.displays["MON\\A"].warmth_pause = WarmthPause{};  // open
  s.displays["MON\\B"].managed = false;
  s.silenced_color_apps = {"Iris"};
  EngineStatus status = two_displays();
  // A hold is given as its start and its length in minutes: kNow - 61 plus 60 seconds ends one
  // second before kNow, so it is over. The later one, 10 minutes from kNow, ends at kNow + 600.
  status.start_hold(kNow - 61, 1);
  status.set_rivals({"f.lux", "Iris"});
  auto snap = snapshot(s, status, /*contended=*/true);
  EXPECT_EQ(snap["overrideActive"], false);
  EXPECT_EQ(snap["overrideUntil"], nullptr);
  EXPECT_EQ(snap["displays"][0]["warmth"]["paused"], true);
  EXPECT_EQ(snap["displays"][0]["warmth"]["pausedUntil"], nullptr);
  EXPECT_EQ(snap["displays"][0]["warmth"]["tracked"], false);
  // An unmanaged display has no driver for any control, whatever the settings would otherwise
  // choose.
  for (const char* control : {"brightness", "contrast", "warmth"}) {
    EXPECT_EQ(snap["displays"][1][control]["driver"], "nobody") << control;
  }
  EXPECT_EQ(snap["displays"][1]["managed"], false);
  EXPECT_EQ(snap["color"]["rivals"], json::parse(R"(["f.lux"])"));
  EXPECT_EQ(snap["color"]["silenced"], true);
  // The helper was told that colour is contended, but a silenced rival is running, so the snapshot
  // reports false. Once the silenced list is cleared, the same input gives true.
  EXPECT_EQ(snap["color"]["contended"], false);

  status.start_hold(kNow, 10);
  s.silenced_color_apps.clear();
  snap = snapshot(s, status, true, Language::Polish);
  EXPECT_EQ(snap["overrideActive"], true);
  EXPECT_EQ(snap["overrideUntil"], kNow + 600);
  EXPECT_EQ(snap["color"]["contended"], true);
  // The language setting is still the default, which follows the system. An explicit choice then
  // wins for locale.
  EXPECT_EQ(snap["locale"], "pl");
  EXPECT_EQ(snap["systemLocale"], "pl");
  s.language = LanguageChoice::En;
  EXPECT_EQ(snapshot(s, status, true, Language::Polish)["locale"], "en");

  // A pause whose end lies beyond the range of an instant is in force, as
  // the engine and the tray count it.
  s.displays["MON\\A"].warmth_pause = WarmthPause{WarmthPause::Kind::Until, ~std::uint64_t{0}};
  snap = snapshot(s, status);
  EXPECT_EQ(snap["displays"][0]["warmth"]["paused"], true);
  // The largest 64-bit value doesn't fit an Instant, so the end is held at the largest one instead
  // of wrapping round to a time that has already passed.
  EXPECT_EQ(snap["displays"][0]["warmth"]["pausedUntil"], std::numeric_limits<Instant>::max());
}

}  // namespace
}  // namespace ambrelle
