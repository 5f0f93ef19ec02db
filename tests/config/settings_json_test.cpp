/*
 * Pins down the text form of Settings and the two ways of reading it back. settings_to_text is
 * compared with exact text, settings_from_text must restore an equal record or refuse the whole
 * input, and rescue_settings keeps what it can and reports the path of what it drops.
 * rich_settings() supplies the record for the writing and round-trip tests, and rescue() gathers
 * the reported paths. Expected values are often the defaults of Settings, so changing a default
 * changes results here as well.
 */
#include "config/settings_json.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

// A record that sets every member to something other than its default.
Settings rich_settings() {
  // The round trip proves something only for members that differ from their defaults: one that the
  // writer or reader forgot would come back as its default and still compare equal. A new member
  // of Settings needs a value here.
  Settings s;
  s.follow_sun = false;
  s.configuration.brightness = {90, 10, {-15, 0, 30, 45}};
  s.warmth_pause = WarmthPause{WarmthPause::Kind::Until, 1781000000};
  s.location = {LocationSetting::Mode::Manual, 52.0, 21.0122, std::string("Warszawa")};
  s.cached_location = CachedLocation{-33.8688, 151.2093, std::nullopt, 1780000000, "ip"};
  s.transition_seconds = 0;
  s.manual_override_minutes = 15;
  s.start_at_login = true;
  s.updates = {false, true};
  s.language = LanguageChoice::Pl;
  s.theme = Theme::Dark;
  DisplaySettings desk;
  desk.managed = false;
  // The order is brightness, contrast, warmth. An absent driver is written as null, which is
  // distinct from Nobody, written as "nobody".
  desk.drivers = {Driver::System, std::nullopt, Driver::Nobody};
  desk.configuration = Configuration{};
  desk.manual_color = 4000;
  desk.warmth_pause = WarmthPause{};
  desk.name = "DELL U2720Q";
  desk.custom_name = "Biurko \xC5\xBC";  // "Biurko ż", written unescaped
  // The larger id goes in first, so the order check on the text shows sorting and not the order of
  // insertion.
  s.displays["MONITOR\\DEL4321\\{4d36e96e}\\0002"] = desk;
  s.displays["MONITOR\\AUO1234\\{4d36e96e}\\0001"] = DisplaySettings{};
  s.color_applied = true;
  s.silenced_color_apps = {"flux", "redshift"};
  s.level_step = 10;
  s.tray_wheel = false;
  s.shortcuts[ShortcutAction::Warmer] = *parse_key_chord("Ctrl+Alt+PageDown");
  s.ambient_light = {true, false, -20, 15, {{3.5, -12}, {800.0, 6}}};
  s.neutral_fullscreen = {true, {"obs64.exe", "mpv"}};
  return s;
}

TEST(SettingsTextTest, DefaultRecordHasTheExactFileForm) {
  // The whole text is compared, so a new member, a changed default, another order or other
  // indentation fails here. There is no newline after the last brace.
  EXPECT_EQ(settings_to_text(Settings{}), R"({
  "followSun": true,
  "configuration": {
    "brightness": {
      "day": 80,
      "night": 25,
      "timing": {
        "nightEnd": 0,
        "dayStart": 0,
        "dayEnd": 0,
        "nightStart": 0
      }
    },
    "contrast": {
      "day": 75,
      "night": 55,
      "timing": {
        "nightEnd": 0,
        "dayStart": 0,
        "dayEnd": 0,
        "nightStart": 0
      }
    },
    "warmth": {
      "day": 6500,
      "night": 3400,
      "timing": {
        "nightEnd": 0,
        "dayStart": 0,
        "dayEnd": 0,
        "nightStart": 0
      }
    }
  },
  "warmthPause": null,
  "location": {
    "mode": "off"
  },
  "cachedLocation": null,
  "transitionSeconds": 30,
  "manualOverrideMinutes": 120,
  "startAtLogin": false,
  "updates": {
    "check": true,
    "install": true
  },
  "language": "system",
  "theme": "system",
  "displays": {},
  "colorApplied": false,
  "silencedColorApps": [],
  "levelStep": 5,
  "trayWheel": true,
  "shortcuts": {
    "brighter": null,
    "darker": null,
    "warmer": null,
    "cooler": null,
    "pauseColorHour": null,
    "toggleFollowSun": null
  },
  "ambientLight": {
    "enabled": false,
    "learn": true,
    "band": {
      "lower": -30,
      "upper": 20
    },
    "points": []
  },
  "neutralFullscreen": {
    "enabled": false,
    "except": []
  }
})");
}

TEST(SettingsTextTest, WritesMembersInOrderWithNumbersAndTextAsStored) {
  // The rest of the layout is covered by the default record, so only fragments are searched for
  // here, indentation included.
  std::string text = settings_to_text(rich_settings());
  // Whole numbers keep ".0"; other doubles take their shortest exact form.
  EXPECT_NE(text.find(R"("location": {
    "mode": "manual",
    "latitude": 52.0,
    "longitude": 21.0122,
    "label": "Warszawa"
  },)"), std::string::npos);
  EXPECT_NE(text.find(R"("cachedLocation": {
    "latitude": -33.8688,
    "longitude": 151.2093,
    "label": null,
    "resolvedAt": 1780000000,
    "source": "ip"
  },)"), std::string::npos);
  EXPECT_NE(text.find(R"("warmthPause": {
    "kind": "until",
    "at": 1781000000
  },)"), std::string::npos);
  EXPECT_NE(text.find("\"customName\": \"Biurko \xC5\xBC\""), std::string::npos);
  EXPECT_NE(text.find(R"("drivers": {
        "brightness": "system",
        "contrast": null,
        "warmth": "nobody"
      },)"), std::string::npos);
  // Display ids in byte order; the set sorted.
  EXPECT_LT(text.find("AUO1234"), text.find("DEL4321"));
  EXPECT_NE(text.find(R"("points": [
      {
        "lux": 3.5,
        "offset": -12
      },
      {
        "lux": 800.0,
        "offset": 6
      }
    ])"), std::string::npos);
  EXPECT_NE(text.find(R"("silencedColorApps": [
    "flux",
    "redshift"
  ])"), std::string::npos);
}

TEST(SettingsTextTest, RoundTripsEveryMember) {
  Settings s = rich_settings();
  auto back = settings_from_text(settings_to_text(s));
  // The result must be checked before it is dereferenced; ASSERT ends the test on failure, where
  // EXPECT would carry on to the line below.
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsTextTest, NonFiniteCoordinatesAreWrittenAsNull) {
  Settings s;
  // JSON has no way to write NaN or infinity, so null stands in their place and the file stays
  // valid JSON.
  s.cached_location = CachedLocation{std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(), {}, 1, ""};
  std::string text = settings_to_text(s);
  EXPECT_NE(text.find("\"latitude\": null,\n    \"longitude\": null"), std::string::npos) << text;
}

TEST(SettingsReadTest, MissingAndUnknownKeysAndNullOptionals) {
  // Unknown keys are passed over at the top level, in a display and in a location, so a file with
  // additional members still reads. The whole numbers 10 and -20.5 alike become doubles.
  auto s = settings_from_text(R"({
    "configuration": {"brightness": {"night": 5}},
    "futureKey": {"anything": [1, 2]},
    "warmthPause": null,
    "displays": {"A": {"configuration": null, "manualColor": null, "extra": true}},
    "location": {"mode": "manual", "latitude": 10, "longitude": -20.5, "unknown": 1}
  })");
  ASSERT_TRUE(s.ok()) << s.error();
  // A channel object with missing levels reads them as 0 (6500 for warmth);
  // a channel left out entirely keeps its default levels.
  EXPECT_EQ(s->configuration.brightness, (Setting{0, 5, {}}));
  EXPECT_EQ(s->configuration.contrast, (Setting{75, 55, {}}));
  // Null for an optional member means the same as leaving it out, so this display equals a default
  // one.
  EXPECT_EQ(s->displays.at("A"), DisplaySettings{});
  EXPECT_EQ(s->location, (LocationSetting{LocationSetting::Mode::Manual, 10.0, -20.5, std::nullopt}));

  auto warmth = settings_from_text(R"({"configuration": {"warmth": {"timing": {}}}})");
  ASSERT_TRUE(warmth.ok());
  // An object is present, so the rule for missing levels applies: night becomes 6500 and not the
  // default 3400.
  EXPECT_EQ(warmth->configuration.warmth, (Setting{6500, 6500, {}}));
}

TEST(SettingsReadTest, RejectsWhatTheRecordCannotHold) {
  // Several numbers are the first beyond what the member can hold: 256 for a level, 65536 for
  // warmth, 4294967296 for an unsigned and 2147483648 for a signed 32-bit value. Nothing is
  // clamped while reading. 30.0 fails because whole numbers must be written without a fraction,
  // and "System" because names are matched by case.
  const char* cases[] = {
      R"({"followSun": true, "followSun": false})",           // key given twice
      R"({"displays": {"A": {"name": "x", "name": "y"}}})",   // ... at any depth
      R"({"followSun": 1})",
      R"({"followSun": null})",
      R"({"transitionSeconds": 30.0})",
      R"({"transitionSeconds": -1})",
      R"({"transitionSeconds": 4294967296})",
      R"({"configuration": {"brightness": {"day": 256}}})",
      R"({"configuration": {"warmth": {"day": 65536}}})",
      R"({"configuration": {"brightness": {"timing": {"dayEnd": 2147483648}}}})",
      R"({"language": "de"})",
      R"({"theme": "System"})",
      R"({"location": {}})",
      R"({"location": {"mode": "manual", "latitude": 1}})",
      R"({"location": {"mode": "nowhere"}})",
      R"({"location": {"mode": "manual", "latitude": 1e400, "longitude": 0}})",
      R"({"warmthPause": {"kind": "until"}})",
      R"({"warmthPause": {"at": 5}})",
      R"({"cachedLocation": {"latitude": 1, "longitude": 2}})",
      R"({"displays": {"A": {"drivers": {"warmth": "moon"}}}})",
      R"({"displays": []})",
      R"({"silencedColorApps": ["a", 1]})",
      R"([])",
      R"(nothing)",
      R"({"a": )",
  };
  for (const char* text : cases) {
    auto s = settings_from_text(text);
    EXPECT_FALSE(s.ok()) << text;
  }
}

TEST(SettingsReadTest, RejectsDeepNestingInsteadOfRecursingIntoIt) {
  // The brackets balance and the key is unknown, so apart from its depth this is input the reader
  // would accept. A reader that calls itself once per level could exhaust the stack on 100000
  // levels. Rescue has to refuse it too, although it forgives other errors.
  std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(settings_from_text(deep).ok());
  EXPECT_FALSE(rescue_settings(deep, [](const std::string&) {}).ok());
}

struct Rescue {
  Result<Settings> settings;
  std::vector<std::string> dropped;
};

// The callback appends to a local vector by reference, so the paths are complete once
// rescue_settings returns, and only then are they moved out. They keep the order in which they
// were reported, which the tests compare.
Rescue rescue(std::string_view text) {
  std::vector<std::string> dropped;
  auto s = rescue_settings(text, [&](const std::string& path) { dropped.push_back(path); });
  return {std::move(s), std::move(dropped)};
}

TEST(SettingsRescueTest, DropsOnlyWhatCannotBeRead) {
  auto r = rescue(R"({"language": "de", "followSun": false})");
  ASSERT_TRUE(r.settings.ok());
  EXPECT_FALSE(r.settings->follow_sun);
  EXPECT_EQ(r.settings->language, LanguageChoice::System);
  EXPECT_EQ(r.dropped, std::vector<std::string>{"language"});

  r = rescue(R"({"displays": {"X": {"managed": 3, "customName": "Left"}, "Y": {"name": "ok"}}})");
  ASSERT_TRUE(r.settings.ok());
  // Only the unreadable member goes. Its siblings and the other display survive, and managed falls
  // back to its default, true.
  EXPECT_EQ(r.dropped, std::vector<std::string>{"displays.X.managed"});
  EXPECT_TRUE(r.settings->displays.at("X").managed);
  EXPECT_EQ(r.settings->displays.at("X").custom_name, "Left");
  EXPECT_EQ(r.settings->displays.at("Y").name, "ok");

  // Deeper levels report their full path, members in key order.
  r = rescue(R"({"configuration": {"warmth": {"day": -1, "night": 3000}, "brightness": {"day": "x"}}})");
  ASSERT_TRUE(r.settings.ok());
  EXPECT_EQ(r.dropped, (std::vector<std::string>{"configuration.brightness.day",
                                                 "configuration.warmth.day"}));
  EXPECT_EQ(r.settings->configuration.warmth, (Setting{6500, 3000, {}}));
  // Dropping "day" leaves an empty brightness object, not an absent one, so both levels read as 0
  // instead of the defaults 80 and 25. For warmth, the missing day reads as 6500.
  EXPECT_EQ(r.settings->configuration.brightness, (Setting{0, 0, {}}));
}

TEST(SettingsRescueTest, RecordsSpreadOverMembersAndArraysGoWhole) {
  auto r = rescue(R"({"location": {"mode": "manual", "latitude": "52"},
                      "silencedColorApps": ["a", 2], "theme": "dark"})");
  ASSERT_TRUE(r.settings.ok());
  // A location makes sense only as a whole: mode "manual" can't stand without its coordinates, so
  // it is not kept after the latitude is lost.
  EXPECT_EQ(r.settings->location, LocationSetting{});
  // The readable "a" goes with the 2, because an array is kept or dropped as one.
  EXPECT_TRUE(r.settings->silenced_color_apps.empty());
  EXPECT_EQ(r.settings->theme, Theme::Dark);
  // Each member of the location fails on its own, and then the emptied location.
  EXPECT_EQ(r.dropped, (std::vector<std::string>{"location.latitude", "location.mode", "location",
                                                 "silencedColorApps"}));
}

TEST(SettingsRescueTest, RepeatedKeysKeepTheLastValue) {
  // The strict reader refuses a repeated key. Here the later value wins, and nothing is reported
  // as dropped.
  auto r = rescue(R"({"theme": "dark", "theme": "light"})");
  ASSERT_TRUE(r.settings.ok());
  EXPECT_EQ(r.settings->theme, Theme::Light);
  EXPECT_TRUE(r.dropped.empty());
}

TEST(SettingsRescueTest, UnreadableFullscreenMembersFallBackOnTheirOwn) {
  auto r = rescue(R"({"neutralFullscreen": {"enabled": "yes", "except": ["mpv"]}})");
  ASSERT_TRUE(r.settings.ok());
  EXPECT_EQ(r.settings->neutral_fullscreen, (NeutralFullscreen{false, {"mpv"}}));
  EXPECT_EQ(r.dropped, std::vector<std::string>{"neutralFullscreen.enabled"});

  r = rescue(
      R"({"neutralFullscreen": {"enabled": true, "except": ["mpv", null]}, "theme": "dark"})");
  ASSERT_TRUE(r.settings.ok());
  // The null costs the whole list, "mpv" included, but enabled is a member of its own and stays
  // true.
  EXPECT_EQ(r.settings->neutral_fullscreen, (NeutralFullscreen{true, {}}));
  EXPECT_EQ(r.settings->theme, Theme::Dark);
  EXPECT_EQ(r.dropped, std::vector<std::string>{"neutralFullscreen.except"});

  // With an array where an object belongs there are no members to try one by one, so the record
  // goes as a whole under a single path.
  r = rescue(R"({"neutralFullscreen": [true]})");
  ASSERT_TRUE(r.settings.ok());
  EXPECT_EQ(r.settings->neutral_fullscreen, NeutralFullscreen{});
  EXPECT_EQ(r.dropped, std::vector<std::string>{"neutralFullscreen"});
}

TEST(SettingsRescueTest, FailsWithoutAJsonObject) {
  // Rescue needs text that parses as a JSON object. The last case is cut off before its closing
  // brace, and its complete first member isn't recovered.
  for (const char* text : {"", "not json", "[1, 2]", "\"text\"", "{\"a\": 1"}) {
    EXPECT_FALSE(rescue(text).settings.ok()) << text;
  }
}

}  // namespace
}  // namespace ambrelle
