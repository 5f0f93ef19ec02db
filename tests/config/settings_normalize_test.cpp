/*
 * Checks how normalize() brings a record that was read successfully into its current form and
 * limits. Older layouts, such as curves, a schedule or a top-level manual colour, are folded into
 * the configuration and the displays; after that come the limits on numbers, names, locations,
 * ambient points and full-screen exceptions. Most tests feed JSON through normalized(), since the
 * old keys enter through the reader; others fill a Settings directly to use values that JSON text
 * can't carry, such as NaN.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "config/settings_json.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

// An ASSERT can't be used in a function that returns a value, so a failed read is recorded by
// EXPECT and the test goes on with default settings instead of dereferencing a failed result.
Settings normalized(std::string_view text) {
  auto s = settings_from_text(text);
  EXPECT_TRUE(s.ok()) << s.error();
  Settings settings = s.ok() ? *s : Settings{};
  normalize(settings);
  return settings;
}

std::string fmt_point(double lux) {
  return "{\"lux\": " + std::to_string(lux) + ", \"offset\": 0}";
}

// The older layouts knew one offset for sunrise and one for sunset; each fills both ends of its
// transition.
Timing uniform(std::int32_t sunrise, std::int32_t sunset) { return {sunrise, sunrise, sunset, sunset}; }

TEST(NormalizeLegacyTest, CurveRebuildsTheWholeConfiguration) {
  Settings s = normalized(R"({
    "curve": {"day": 70, "night": 20, "sunriseOffsetMinutes": 15, "sunsetOffsetMinutes": -30},
    "schedule": {"sunriseOffsetMinutes": 99, "brightness": {"day": 1, "night": 1}},
    "configuration": {"brightness": {"day": 5, "night": 5}}
  })");
  Timing t = uniform(15, -30);
  // With a curve present, the schedule and the configuration in the same text are ignored: neither
  // 99 nor the levels 1 and 5 appear. Contrast and warmth get their default levels, and all three
  // channels share the curve's offsets.
  EXPECT_EQ(s.configuration, (Configuration{{70, 20, t}, {75, 55, t}, {6500, 3400, t}}));
  EXPECT_EQ(settings_to_text(s).find("curve"), std::string::npos);

  // Only a contrast curve: offsets 0, brightness defaults, warmth from color.
  s = normalized(R"({"contrastCurve": {"day": 60, "night": 40, "sunriseOffsetMinutes": 5},
                     "color": {"night": 2700}})");
  EXPECT_EQ(s.configuration, (Configuration{{80, 25, {}}, {60, 40, {}}, {6500, 2700, {}}}));
}

TEST(NormalizeLegacyTest, ScheduleAndColorWithoutCurve) {
  Settings s = normalized(R"({
    "schedule": {"sunriseOffsetMinutes": -10, "sunsetOffsetMinutes": 20,
                 "brightness": {"day": 90, "night": 30}, "contrast": {"day": 70}},
    "color": {"day": 6000, "night": 3000}
  })");
  Timing t = uniform(-10, 20);
  // A schedule that names contrast without a night level gives 0 there, not the default 55.
  EXPECT_EQ(s.configuration, (Configuration{{90, 30, t}, {70, 0, t}, {6000, 3000, t}}));

  // Color alone only replaces the warmth levels.
  s = normalized(R"({"color": {"day": 5000},
                     "configuration": {"warmth": {"day": 1, "night": 2, "timing": {"dayEnd": 7}}}})");
  // The night missing from "color" becomes the default 3400, not the 2 from the configuration. The
  // timing, with its dayEnd of 7, is left alone.
  EXPECT_EQ(s.configuration.warmth, (Setting{5000, 3400, {0, 0, 7, 0}}));
  EXPECT_EQ(s.configuration.brightness, (Setting{80, 25, {}}));
}

TEST(NormalizeLegacyTest, PerDisplayLayoutsAndTopLevelManualColor) {
  Settings s = normalized(R"({
    "color": {"day": 6200, "night": 3000},
    "manualColor": 4200,
    "configuration": {"brightness": {"day": 66, "night": 33}},
    "displays": {
      "SCHED": {"schedule": {"sunriseOffsetMinutes": 5, "sunsetOffsetMinutes": 6,
                             "brightness": {"day": 50, "night": 10}}, "night": 4},
      "DAY": {"day": 77},
      "OWN": {"manualColor": 3000}
    }
  })");
  Timing t = uniform(5, 6);
  // The display's own "night": 4 is applied after its schedule and replaces the 10. Contrast is
  // absent from that schedule and becomes 0, while warmth comes from the shared color.
  EXPECT_EQ(s.displays.at("SCHED").configuration,
            (Configuration{{50, 4, t}, {0, 0, t}, {6200, 3000, t}}));
  // Without a configuration of its own, the old level goes onto a copy of the shared one.
  Configuration day = s.configuration;
  day.brightness.day = 77;
  EXPECT_EQ(s.displays.at("DAY").configuration, day);
  // The top-level colour is handed to displays that have none; OWN keeps its 3000.
  EXPECT_EQ(s.displays.at("DAY").manual_color, 4200);
  EXPECT_EQ(s.displays.at("OWN").manual_color, 3000);
}

TEST(NormalizeTest, ClampsLimitsAndCleansDisplays) {
  Settings s = normalized(R"({
    "transitionSeconds": 5000, "manualOverrideMinutes": 0, "levelStep": 0,
    "configuration": {"brightness": {"day": 150, "night": 101, "timing": {"nightEnd": -300, "dayEnd": 241}},
                      "warmth": {"day": 20000, "night": 900}},
    "displays": {
      "\\\\.\\DISPLAY1": {"name": "old"},
      "A": {"manualColor": 6500, "customName": "   ",
            "configuration": {"contrast": {"day": 200, "timing": {"nightStart": 500}}}},
      "B": {"customName": " \u00a0Desk left\t"}
    }
  })");
  EXPECT_EQ(s.transition_seconds, 3600u);
  EXPECT_EQ(s.manual_override_minutes, 1u);
  EXPECT_EQ(s.level_step, 1u);
  // Levels stop at 100 and offsets at 240 minutes either way, so -300 becomes -240 and 241 becomes
  // 240.
  EXPECT_EQ(s.configuration.brightness, (Setting{100, 100, {-240, 0, 240, 0}}));
  EXPECT_EQ(s.configuration.warmth, (Setting{20000, 900, {}}));  // kelvin is not clamped here
  // Three displays went in; the one keyed by \\.\DISPLAY1 is removed.
  EXPECT_EQ(s.displays.size(), 2u);
  const auto& a = s.displays.at("A");
  // A manual colour of 6500 is stored as no manual colour, and a name made of spaces as no name.
  EXPECT_EQ(a.manual_color, std::nullopt);
  EXPECT_EQ(a.custom_name, std::nullopt);
  EXPECT_EQ(a.configuration->contrast, (Setting{100, 0, {0, 0, 0, 240}}));
  // The no-break space is trimmed along with the ordinary space and the tab; the space inside the
  // name stays.
  EXPECT_EQ(s.displays.at("B").custom_name, "Desk left");

  s = normalized(R"({"manualOverrideMinutes": 2000, "levelStep": 60})");
  EXPECT_EQ(s.manual_override_minutes, 1440u);
  EXPECT_EQ(s.level_step, 25u);
}

TEST(NormalizeTest, DiscardsManualLocationsOutsideTheGlobe) {
  struct Case {
    double latitude, longitude;
    bool kept;
  };
  // NaN compares false with every number, so a test for "below -90 or above 90" alone would let it
  // through. The exact limits 90 and 180 are still valid.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {90, 180, true},   {-90, -180, true}, {91, 0, false},   {0, 180.0001, false},
      {-90.5, 0, false}, {nan, 0, false},   {0, inf, false},
  };
  for (const auto& c : cases) {
    // A capture made anew for each case keeps a warning from an earlier one from being counted.
    testing::LogCapture log;
    Settings s;
    s.location = {LocationSetting::Mode::Manual, c.latitude, c.longitude, "x"};
    normalize(s);
    EXPECT_EQ(s.location.mode == LocationSetting::Mode::Manual, c.kept) << c.latitude << "," << c.longitude;
    EXPECT_EQ(log.contains("[ambrelle_lib::config][WARN] discarding out-of-range manual location"), !c.kept);
  }
}

TEST(NormalizeTest, AmbientBandKeepsZeroAndPointsAreSortedSpacedBoundedAndInTheBand) {
  Settings s = normalized(R"({"ambientLight": {"band": {"lower": 10, "upper": 90}}})");
  // The band must contain 0, so a lower end of 10 is pulled down to 0, just as an upper end of -5
  // is raised to 0 below.
  EXPECT_EQ(s.ambient_light.lower_points, 0);
  EXPECT_EQ(s.ambient_light.upper_points, 50);
  s = normalized(R"({"ambientLight": {"band": {"lower": -120, "upper": -5}}})");
  EXPECT_EQ(s.ambient_light.lower_points, -50);
  EXPECT_EQ(s.ambient_light.upper_points, 0);

  s = normalized(R"({"ambientLight": {"band": {"lower": -10, "upper": 10}, "points": [
    {"lux": 1000, "offset": 40}, {"lux": 0, "offset": -40}, {"lux": 1100, "offset": 1},
    {"lux": 1e9, "offset": 2}]}})");
  // Sorted by lux, the points are 0, 1000, 1100 and 1e9. The first and last move to the lux
  // limits, 1100 is too close to 1000 and goes, and the offsets -40 and 40 are held to the band of
  // -10 to 10.
  EXPECT_EQ(s.ambient_light.points,
            (std::vector<AmbientPoint>{{kMinAmbientLux, -10}, {1000.0, 10}, {kMaxAmbientLux, 2}}));

  std::string many = R"({"ambientLight": {"points": [)";
  // Each light level is about twice the one before (10 to the power 0.3), so the points are cut
  // down for their number and not for lying too close together.
  for (int i = 0; i < 20; ++i) many += (i ? "," : "") + fmt_point(std::pow(10.0, i * 0.3));
  s = normalized(many + "]}}");
  EXPECT_EQ(s.ambient_light.points.size(), kMaxAmbientPoints);
  EXPECT_DOUBLE_EQ(s.ambient_light.points.front().lux, 1.0);
}

TEST(NormalizeTest, FullscreenExceptionsAreTrimmedAndEachProgramKeptOnce) {
  // One byte over the limit is enough for the name to be dropped; it is not shortened.
  const std::string long_name(kMaxProcessNameBytes + 1, 'x');
  Settings s;
  s.neutral_fullscreen.except = {
      " OBS64.exe ", "obs64", "C:\\Apps\\obs64.EXE", "", "  ", "bad\xFF", long_name,
      "mpv",         "f.lux"};
  normalize(s);
  // The three spellings of obs64 share one key, and the first is kept as written, apart from its
  // outer spaces. Empty names and the one that isn't valid UTF-8 are dropped.
  EXPECT_EQ(s.neutral_fullscreen.except, (std::vector<std::string>{"OBS64.exe", "mpv", "f.lux"}));

  s.neutral_fullscreen.except.clear();
  for (std::size_t i = 0; i < kMaxFullscreenExceptions + 5; ++i) {
    s.neutral_fullscreen.except.push_back("app" + std::to_string(i));
  }
  normalize(s);
  EXPECT_EQ(s.neutral_fullscreen.except.size(), kMaxFullscreenExceptions);
  // The surplus is cut from the end, so the earliest entries stay.
  EXPECT_EQ(s.neutral_fullscreen.except.back(),
            "app" + std::to_string(kMaxFullscreenExceptions - 1));
}

TEST(NormalizeTest, ProgramNameKeys) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"mpv", "mpv"},
      {"VLC.exe", "vlc"},
      {"C:\\Program Files\\Game\\Game.EXE", "game"},
      {"/usr/bin/totem", "totem"},
      {" f.lux.exe ", "f.lux"},  // only ".exe" goes, unlike the rival names' last extension
      {"notepad.exe.bak", "notepad.exe.bak"},
      {".exe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(program_name_key(c.name), c.key) << c.name;
}

TEST(NormalizeTest, IsIdempotent) {
  // The input uses old keys, so a second pass would change the record if the first left any of
  // them to be applied again.
  Settings s =
      normalized(R"({"curve": {"day": 70}, "displays": {"A": {"day": 3, "customName": " x "}},
                              "neutralFullscreen": {"except": [" a ", "A.exe", "b"]}})");
  Settings again = s;
  normalize(again);
  EXPECT_EQ(again, s);
}

}  // namespace
}  // namespace ambrelle
