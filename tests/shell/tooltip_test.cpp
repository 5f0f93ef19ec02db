/*
 * Checks the exact text tray_tooltip builds from the settings, the tray's facts, a time and a
 * language. A table pairs a function that makes the Settings with the TrayFacts and the expected
 * English text, and one parameterised test runs every row; a separate test covers Polish. The
 * lines keep a fixed order: what the brightness follows, its percentage, paused colour, then the
 * update. A line with nothing to report is left out. Every call gets the same kNow, and the holds
 * and pauses are set against it.
 */
#include "shell/tooltip.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;

// Does not check the coordinates, so a case can hand tray_tooltip a latitude of 95 or a NaN.
// follow_sun keeps its default, which the cases rely on being on.
Settings manual_at(double latitude, double longitude, std::optional<std::string> label) {
  Settings s;
  s.location = {LocationSetting::Mode::Manual, latitude, longitude, std::move(label)};
  return s;
}

// Leaves the location's own coordinates and label at their defaults: in this mode the place has to
// come from the cache, and nullopt means none was found yet.
Settings automatic(std::optional<CachedLocation> cached) {
  Settings s;
  s.location.mode = LocationSetting::Mode::Auto;
  s.cached_location = std::move(cached);
  return s;
}

// The settings are held as a function, so they are built when the test runs and not while the
// cases are registered; a named helper such as off fits as well as a lambda.
struct TooltipCase {
  const char* name;
  std::function<Settings()> settings;
  TrayFacts facts;
  std::string english;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside TooltipCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const TooltipCase& c, std::ostream* out) {
  *out << c.name;
}

class Tooltip : public ::testing::TestWithParam<TooltipCase> {};

TEST_P(Tooltip, Lines) {
  const TooltipCase& c = GetParam();
  EXPECT_EQ(tray_tooltip(c.settings(), c.facts, kNow, Language::English), c.english);
}

// Keeps a usable, labelled place, so a result without "Warsaw" shows that the switch wins over the
// location.
Settings off() {
  Settings s = manual_at(52, 21, "Warsaw");
  s.follow_sun = false;
  return s;
}

// Gives display "a" alone a pause of its own and leaves the global one unset. Without a label, the
// first line is just "following the sun".
Settings paused_one(std::optional<WarmthPause> own) {
  Settings s = manual_at(52, 21, std::nullopt);
  s.displays["a"].warmth_pause = own;
  return s;
}

// The 0 is no end time: compared with kNow it would look long past, yet the cases expect this
// pause to be running.
const WarmthPause kOpen{WarmthPause::Kind::Indefinite, 0};
const WarmthPause kLater{WarmthPause::Kind::Until, kNow + 60};
// A pause is over at its very end, not one step later: with the end equal to kNow no colour line
// is expected. Holds follow the same rule, so kNow + 1 still holds and kNow does not.
const WarmthPause kEnded{WarmthPause::Kind::Until, kNow};

// The name of each case becomes part of its test's name, so it has to be unique and use only
// letters and digits. Edges are tested on both sides: -90 and 180 are a usable place, while 95 or
// -180.5 fall back to default sun times. Brightness shows the lowest and highest level whatever
// their order, so {55, 40, 60} gives 40–60%, and {70, 70} collapses to 70%.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tooltip,
    ::testing::Values(
        TooltipCase{"FollowOffWinsOverHold",
                    off,
                    {.hold = {true, kNow + 60}},
                    "Ambrelle \u2014 automatic brightness off"},
        TooltipCase{"HoldInTheFuture",
                    [] { return manual_at(52, 21, "Warsaw"); },
                    {.hold = {true, kNow + 1}},
                    "Ambrelle \u2014 paused after a manual change"},
        TooltipCase{"HoldEndingNowIsOver",
                    [] { return manual_at(52, 21, "Warsaw"); },
                    {.hold = {true, kNow}},
                    "Ambrelle \u2014 following the sun in Warsaw"},
        TooltipCase{"InactiveHoldIgnored",
                    [] { return manual_at(52, 21, "Warsaw"); },
                    {.hold = {false, kNow + 60}},
                    "Ambrelle \u2014 following the sun in Warsaw"},
        TooltipCase{"LocationOff",
                    [] { return Settings{}; },
                    {},
                    "Ambrelle \u2014 following default sun times"},
        TooltipCase{"LatitudeOutOfRange",
                    [] { return manual_at(95, 10, "Nowhere"); },
                    {},
                    "Ambrelle \u2014 following default sun times"},
        TooltipCase{"LongitudeOutOfRange",
                    [] { return manual_at(10, -180.5, std::nullopt); },
                    {},
                    "Ambrelle \u2014 following default sun times"},
        TooltipCase{"NotFinite",
                    [] { return manual_at(std::nan(""), 10, std::nullopt); },
                    {},
                    "Ambrelle \u2014 following default sun times"},
        TooltipCase{"EdgesAreUsable",
                    [] { return manual_at(-90, 180, std::nullopt); },
                    {},
                    "Ambrelle \u2014 following the sun"},
        TooltipCase{"AutoWithoutCache",
                    [] { return automatic(std::nullopt); },
                    {},
                    "Ambrelle \u2014 following default sun times"},
        TooltipCase{"OffKeepsWhatWasFoundLast",
                    [] {
                      // Starts from automatic() to have a cached place, then switches the mode:
                      // Off still uses that place, whereas the LocationOff case, with nothing
                      // cached, gets default times.
                      Settings s = automatic(CachedLocation{50.06, 19.94, "Kraków", 0, "ipapi.co"});
                      s.location.mode = LocationSetting::Mode::Off;
                      return s;
                    },
                    {},
                    "Ambrelle — following the sun in Kraków"},
        TooltipCase{"AutoUsesCachedLabel",
                    [] {
                      return automatic(CachedLocation{50.06, 19.94, "Kraków", 0, "ipapi.co"});
                    },
                    {},
                    "Ambrelle \u2014 following the sun in Kraków"},
        TooltipCase{
            "AutoIgnoresManualLabel",
            [] {
              // The cached place has no label. Borrowing "Typed" would put a name on coordinates
              // it was not entered for, so the line names no place.
              Settings s = automatic(CachedLocation{50.06, 19.94, std::nullopt, 0, "ipapi.co"});
              s.location.label = "Typed";
              return s;
            },
            {},
            "Ambrelle \u2014 following the sun"},
        TooltipCase{"ManualIgnoresCachedLabel",
                    [] {
                      // The reverse mix-up: the cache holds a label, but for other coordinates
                      // than the manual ones, so it must not be shown.
                      Settings s = manual_at(52, 21, std::nullopt);
                      s.cached_location = CachedLocation{50.06, 19.94, "Kraków", 0, "ipapi.co"};
                      return s;
                    },
                    {},
                    "Ambrelle \u2014 following the sun"},
        TooltipCase{"ColourPausedForTheOnlyColourDisplay",
                    [] { return paused_one(kOpen); },
                    {.colour_displays = {"a"}},
                    "Ambrelle \u2014 following the sun\nColour paused"},
        TooltipCase{"OwnPauseStillRunning",
                    [] { return paused_one(kLater); },
                    {.colour_displays = {"a"}},
                    "Ambrelle \u2014 following the sun\nColour paused"},
        TooltipCase{"OwnPauseEnded",
                    [] { return paused_one(kEnded); },
                    {.colour_displays = {"a"}},
                    "Ambrelle \u2014 following the sun"},
        TooltipCase{"OneOfTwoColourDisplaysUnpaused",
                    [] { return paused_one(kOpen); },
                    {.colour_displays = {"a", "b"}},
                    "Ambrelle \u2014 following the sun"},
        TooltipCase{"NoColourDisplayNoColourLine",
                    [] {
                      // Even a running global pause gives no colour line when colour_displays is
                      // empty, as there is no display it could apply to.
                      Settings s = manual_at(52, 21, std::nullopt);
                      s.warmth_pause = kOpen;
                      return s;
                    },
                    {},
                    "Ambrelle \u2014 following the sun"},
        TooltipCase{"GlobalPauseCoversAll",
                    [] {
                      // Neither display has a pause of its own, yet both count as paused. Compare
                      // OneOfTwoColourDisplaysUnpaused, where a pause on "a" alone leaves "b"
                      // running and so gives no line.
                      Settings s = manual_at(52, 21, std::nullopt);
                      s.warmth_pause = kLater;
                      return s;
                    },
                    {.colour_displays = {"a", "b"}},
                    "Ambrelle \u2014 following the sun\nColour paused"},
        TooltipCase{"EndedGlobalPauseFallsBackToOwn",
                    [] {
                      // An ended global pause must not hide a display's own: "a" is still paused
                      // indefinitely, so the line stays.
                      Settings s = paused_one(kOpen);
                      s.warmth_pause = kEnded;
                      return s;
                    },
                    {.colour_displays = {"a"}},
                    "Ambrelle \u2014 following the sun\nColour paused"},
        TooltipCase{"UpdateReadyWithFollowOff",
                    off,
                    {.update_version = "1.1.0"},
                    "Ambrelle \u2014 automatic brightness off\nVersion 1.1.0 is ready to install"},
        TooltipCase{
            "UpdateDownloadingAllThreeLines",
            [] { return paused_one(kOpen); },
            {.colour_displays = {"a"}, .update_version = "1.1.0", .update_downloading = true},
            "Ambrelle \u2014 following the sun\nColour paused\nDownloading version 1.1.0\u2026"},
        TooltipCase{"BrightnessOfOneDisplay",
                    [] { return manual_at(52, 21, "Warsaw"); },
                    {.brightness_percents = {60}},
                    "Ambrelle \u2014 following the sun in Warsaw\nBrightness 60%"},
        TooltipCase{"BrightnessOfDisplaysThatDifferIsTheirRange",
                    [] { return manual_at(52, 21, "Warsaw"); },
                    {.brightness_percents = {55, 40, 60}},
                    "Ambrelle \u2014 following the sun in Warsaw\nBrightness 40\u201360%"},
        TooltipCase{"DisplaysAtOneLevelShowIt",
                    [] { return manual_at(52, 21, "Warsaw"); },
                    {.brightness_percents = {70, 70}},
                    "Ambrelle \u2014 following the sun in Warsaw\nBrightness 70%"},
        TooltipCase{"BrightnessFollowsTheFirstLineAllFourLines",
                    [] { return paused_one(kOpen); },
                    {.hold = {true, kNow + 60},
                     .colour_displays = {"a"},
                     .update_version = "1.1.0",
                     .update_downloading = true,
                     .brightness_percents = {100, 0}},
                    "Ambrelle \u2014 paused after a manual change\nBrightness 0\u2013100%\nColour "
                    "paused\nDownloading version 1.1.0\u2026"}),
    [](const auto& test) { return std::string(test.param.name); });

// Repeats the line order and the range format in Polish, where the place follows a colon.
TEST(TooltipLanguage, PolishLines) {
  Settings s = paused_one(kOpen);
  s.location.label = "Gdańsk";
  EXPECT_EQ(tray_tooltip(s, {.colour_displays = {"a"}, .update_version = "2.0.0"}, kNow,
                         Language::Polish),
            "Ambrelle \u2014 podąża za słońcem w: Gdańsk\nKolor wstrzymany\nWersja 2.0.0 czeka na "
            "instalację");
  // Display "a" is still paused in these settings, but it is not listed as a colour display here,
  // so only the brightness line is added.
  EXPECT_EQ(tray_tooltip(s, {.brightness_percents = {60}}, kNow, Language::Polish),
            "Ambrelle \u2014 podąża za słońcem w: Gdańsk\nJasność 60%");
  // The levels arrive as 60, 45 and are shown as 45–60%, ahead of the colour line.
  EXPECT_EQ(tray_tooltip(s, {.colour_displays = {"a"}, .brightness_percents = {60, 45}}, kNow,
                         Language::Polish),
            "Ambrelle \u2014 podąża za słońcem w: Gdańsk\nJasność 45\u201360%\nKolor wstrzymany");
}

}  // namespace
}  // namespace ambrelle
