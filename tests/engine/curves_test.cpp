/*
 * Checks how the schedule turns a sun calendar and a pair of day and night levels into a percent
 * or a colour temperature at a given instant, and then who decides the level of a display. The
 * first half uses a calendar with round hours, so the expected values can be worked out by hand;
 * real calendars appear only in the Arctic cases. The second half covers drivers, pauses, holds
 * and manual colours, mostly as tables of cases. The time is passed in as an argument throughout,
 * so no result depends on the clock.
 */
#include "engine/curves.hpp"

#include <limits>

#include <gtest/gtest.h>

#include <string>

#include "utc_time.hpp"

namespace ambrelle {
namespace {

using testing::utc;
using Kind = DayAnchors::Kind;

// Midnight UTC, the zero point for the hours given to at().
const Instant kToday = utc("2024-03-20");

// Hours may be negative: -0.5 is 23:30 the day before. The cast drops part seconds, so 5.9999 h is
// 21599.64 s and becomes 21599, one second before 06:00.
Instant at(double hours, Instant date = kToday) {
  return date + static_cast<Instant>(hours * 3600.0);
}

// A day with the default shape: dawn 05:00, sunrise 06:00, full daylight
// 07:00-17:00, sunset 18:00, dusk 19:00 (UTC).
DayAnchors ordinary_day(Instant date) {
  return {Kind::Normal, at(5, date), at(6, date), at(7, date), at(17, date), at(18, date), at(19, date)};
}

// Yesterday, today and tomorrow of kToday with the given kinds.
SunCalendar calendar_of(Kind yesterday, Kind today, Kind tomorrow) {
  SunCalendar calendar;
  calendar.base = kToday;
  // The calendar has four slots. The last, the day after tomorrow, is an ordinary day in all these
  // tests.
  const Kind kinds[] = {yesterday, today, tomorrow, Kind::Normal};
  for (std::size_t i = 0; i < 4; ++i) {
    // Slot 0 is yesterday, hence the minus one. The index is made signed before the subtraction,
    // or it would wrap around for slot 0.
    const Instant date = kToday + (static_cast<Instant>(i) - 1) * kSecondsPerDay;
    // A polar day or night carries only its kind; its anchor times stay at their defaults and mean
    // nothing.
    calendar.days[i] = kinds[i] == Kind::Normal ? ordinary_day(date) : DayAnchors{kinds[i]};
  }
  return calendar;
}

const SunCalendar kOrdinary = calendar_of(Kind::Normal, Kind::Normal, Kind::Normal);

// Day 80 and night 25 give a span of 55, the basis of the percents expected below. The offsets in
// Timing are minutes.
Setting brightness(Timing timing = {}) { return {80, 25, timing}; }
Setting warmth(std::uint16_t day, std::uint16_t night) { return {day, night, {}}; }

struct LevelCase {
  const char* name;
  double hour;
  int expected;
};

void expect_percent(const Setting& setting, const SunCalendar& calendar, const LevelCase& c) {
  EXPECT_EQ(percent_at(setting, calendar, at(c.hour)), c.expected) << c.name << " at " << c.hour << " h";
}

TEST(CurvesTest, SmoothstepBetweenTheAnchors) {
  // The rise runs from dawn at 05:00 to full daylight at 07:00, with sunrise merely its middle. At
  // 05:30 a quarter has passed: 3 × 0.25² - 2 × 0.25³ = 0.15625, and 25 + 55 × 0.15625 = 33.59, so
  // 34.
  const LevelCase cases[] = {
      {"night", 2, 25},
      {"dawn", 5, 25},
      {"a quarter of the rise", 5.5, 34},  // s = 0.15625: 33.59
      {"halfway up", 6, 53},               // s = 0.5: 52.5, half away from zero
      {"full daylight begins", 7, 80},
      {"day", 12, 80},
      {"halfway down", 18, 53},
      {"dusk", 19, 25},
      {"late evening", 23.99, 25},
  };
  for (const LevelCase& c : cases) expect_percent(brightness(), kOrdinary, c);

  // Warmth moves in mired: halfway is 4465 K, not the kelvin average 4950 K.
  EXPECT_EQ(kelvin_at(warmth(6500, 3400), kOrdinary, at(18)), 4465);
  // In mired, a million divided by kelvin, 6500 K is 153.8 and 3400 K is 294.1. The middle is
  // 224.0, which is 4465 K, the same on the way up as on the way down.
  EXPECT_EQ(kelvin_at(warmth(6500, 3400), kOrdinary, at(6)), 4465);
  EXPECT_EQ(kelvin_at(warmth(6500, 3400), kOrdinary, at(12)), 6500);
  EXPECT_EQ(kelvin_at(warmth(6500, 3400), kOrdinary, at(1)), 3400);
}

TEST(CurvesTest, CrossedOffsetsReorderTheBoundaries) {
  // The morning night boundary moves to 08:00 and the day boundary to 04:00:
  // a rise from yesterday's dusk to 04:00, a fall to 08:00, a rise to 17:00.
  const Setting crossed = brightness({.night_end = 180, .day_start = -180});
  // The rise from 19:00 yesterday to 04:00 takes nine hours, so its middle is 23:30. At 05:00 a
  // quarter of the fall from 04:00 to 08:00 has passed: 80 - 55 × 0.15625 = 71.4. The last rise,
  // from 08:00 to 17:00, has its middle at 12:30.
  const LevelCase cases[] = {
      {"halfway from yesterday's dusk", -0.5, 53},  // 23:30 yesterday
      {"day boundary", 4, 80},
      {"a quarter of the fall", 5, 71},  // 1 - 0.15625 of the way to night
      {"night boundary", 8, 25},
      {"halfway up again", 12.5, 53},
      {"end of full daylight", 17, 80},
  };
  for (const LevelCase& c : cases) expect_percent(crossed, kOrdinary, c);
}

// When two boundaries fall on one instant there is no time left to blend, so the level jumps and
// the boundary made last decides the level from that instant on. The order must therefore stay as
// made, and a sort that mixed up equal times would break this.
TEST(CurvesTest, BoundariesAtOneInstantStepInTheOrderMade) {
  // Morning: the night boundary (made first) and the day boundary meet at 06:00.
  const Setting morning_step = brightness({.night_end = 60, .day_start = -60});
  // Dawn 05:00 plus 60 minutes and full daylight 07:00 minus 60 minutes both give 06:00. The day
  // boundary is made second, so 06:00 itself is already at 80.
  const LevelCase morning[] = {
      {"just before the step", 5.9999, 25},
      {"at the step", 6, 80},
      {"after it", 6.5, 80},
  };
  for (const LevelCase& c : morning) expect_percent(morning_step, kOrdinary, c);

  // Evening: the day boundary (made first) and the night boundary meet at 18:00.
  const Setting evening_step = brightness({.day_end = 60, .night_start = -60});
  // 17:00 plus 60 minutes and 19:00 minus 60 minutes both give 18:00. Here the night boundary is
  // made second, so 18:00 is already at 25.
  const LevelCase evening[] = {
      {"just before the step", 17.9999, 80},
      {"at the step", 18, 25},
      {"after it", 18.5, 25},
  };
  for (const LevelCase& c : evening) expect_percent(evening_step, kOrdinary, c);

  const Boundaries list = boundaries(kOrdinary, morning_step.timing);
  // Four boundaries each for yesterday, today and tomorrow; the fourth slot adds none. Yesterday
  // takes indexes 0 to 3, so today's morning pair is at 4 and 5.
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[4], (Boundary{at(6), Boundary::Side::Night}));
  EXPECT_EQ(list[5], (Boundary{at(6), Boundary::Side::Day}));
}

TEST(CurvesTest, PolarDaysHoldOneLevelAllDay) {
  const SunCalendar polar_night = calendar_of(Kind::Normal, Kind::PolarNight, Kind::Normal);
  const SunCalendar polar_day = calendar_of(Kind::Normal, Kind::PolarDay, Kind::Normal);
  // From the first second of the day to 23:59:24, with no drift toward the ordinary days on either
  // side.
  for (const double hour : {0.0, 6.0, 12.0, 23.99}) {
    SCOPED_TRACE(hour);
    EXPECT_EQ(percent_at(brightness(), polar_night, at(hour)), 25);
    EXPECT_EQ(percent_at(brightness(), polar_day, at(hour)), 80);
    EXPECT_EQ(kelvin_at(warmth(6500, 3400), polar_night, at(hour)), 3400);
  }
  // Yesterday's dusk leads into the polar day's midnight: a rise over five hours.
  EXPECT_EQ(percent_at(brightness(), polar_day, at(-2.5)), 53);

  // A boundary of tomorrow moved into the polar day is left out: otherwise
  // 23:00 would lie on a fall toward a night boundary at 22:00.
  SunCalendar early_dawn = polar_day;
  // Tomorrow's dawn at 02:00 minus 240 minutes falls at 22:00 today, inside the polar day.
  early_dawn.days[2].dawn = at(2, kToday + kSecondsPerDay);
  const Setting early = brightness({.night_end = -240});
  EXPECT_EQ(percent_at(early, early_dawn, at(23)), 80);
  // Yesterday gives four boundaries, the polar day two, and tomorrow three, because its early
  // night boundary was left out.
  EXPECT_EQ(boundaries(early_dawn, early.timing).size(), 4u + 2u + 3u);

  // Real Arctic calendars: midnight sun and polar night in Tromso.
  Settings tromso;
  tromso.location = {LocationSetting::Mode::Manual, 69.6492, 18.9553, std::nullopt};
  for (const char* time : {"2024-06-21T00:00:00Z", "2024-06-21T11:00:00Z", "2024-06-21T23:00:00Z"}) {
    EXPECT_EQ(percent_at(brightness(), sun_calendar(tromso, utc(time)), utc(time)), 80) << time;
  }
  // At this longitude the sun stands highest shortly before 11:00 UTC, so that is the hour at
  // which a wrong daylight would show first.
  for (const char* time : {"2024-12-21T00:00:00Z", "2024-12-21T11:00:00Z", "2024-12-21T23:00:00Z"}) {
    EXPECT_EQ(percent_at(brightness(), sun_calendar(tromso, utc(time)), utc(time)), 25) << time;
  }
}

TEST(CurvesTest, LevelsAreRoundedAndKeptInRange) {
  struct Case {
    const char* name;
    Setting setting;
    double hour;  // 18: halfway down the evening; 12 and 2: held levels
    int expected;
  };
  // Halfway between 25 and 80 is 52.5, which rounds to 53 whichever of the two is the day level.
  const Case percents[] = {
      {"full swing halfway", {100, 0, {}}, 18, 50},
      {"day below night, 52.5 rounds up", {25, 80, {}}, 18, 53},
      {"a stored level above 100 is capped", {150, 25, {}}, 12, 100},
  };
  for (const Case& c : percents) {
    EXPECT_EQ(percent_at(c.setting, kOrdinary, at(c.hour)), c.expected) << c.name;
  }
  // The limits of 1200 K and 10000 K apply only while the colour is moving; a held level comes
  // back as stored. Halfway between 20000 K and 15000 K in mired is about 17143 K, cut to 10000.
  // Between 1100 K and 1000 K it is about 1048 K, raised to 1200.
  const Case kelvins[] = {
      {"0 K has no mired value", {6500, 0, {}}, 18, 6500},
      {"a held 0 K is returned as stored", {6500, 0, {}}, 2, 0},
      {"interpolated kelvin stays at most 10000", {20000, 15000, {}}, 18, 10000},
      {"held kelvin is not clamped", {20000, 15000, {}}, 12, 20000},
      {"interpolated kelvin stays at least 1200", {1100, 1000, {}}, 18, 1200},
  };
  for (const Case& c : kelvins) {
    EXPECT_EQ(kelvin_at(c.setting, kOrdinary, at(c.hour)), c.expected) << c.name;
  }
}

// --- who is in charge ------------------------------------------------------

const std::string kDisplay = "DISPLAY\\ABC1234\\1";

// Settings that are all defaults but for one entry under kDisplay, so a case shows the effect of
// that entry alone.
Settings with_display(DisplaySettings display) {
  Settings settings;
  settings.displays[kDisplay] = std::move(display);
  return settings;
}

TEST(ScheduleChargeTest, EffectiveSettingPrefersTheDisplaysOwnConfiguration) {
  Settings settings;
  settings.configuration.brightness.day = 90;
  EXPECT_EQ(effective_setting(settings, kDisplay, Channel::Brightness).day, 90);

  Configuration own;
  own.brightness.day = 40;
  own.warmth.night = 2700;
  DisplaySettings display;
  display.configuration = own;
  settings.displays[kDisplay] = display;
  EXPECT_EQ(effective_setting(settings, kDisplay, Channel::Brightness).day, 40);
  // A display's own configuration replaces the shared one as a whole: contrast, which was not
  // touched, also comes from it.
  EXPECT_EQ(effective_setting(settings, kDisplay, Channel::Contrast), own.contrast);
  EXPECT_EQ(effective_setting(settings, kDisplay, Channel::Warmth).night, 2700);
  EXPECT_EQ(effective_setting(settings, "another", Channel::Brightness).day, 90);
}

TEST(ScheduleChargeTest, TrackedOnlyWhereTheSunDrives) {
  DisplaySettings system_brightness;
  system_brightness.drivers.brightness = Driver::System;
  DisplaySettings nobody_contrast;
  nobody_contrast.drivers.contrast = Driver::Nobody;
  DisplaySettings unmanaged;
  unmanaged.managed = false;
  // Set on purpose: being unmanaged must win even over an explicit choice of the sun as driver.
  unmanaged.drivers.brightness = Driver::Sun;
  Settings not_following;
  not_following.follow_sun = false;

  // Driver and tracking are expected separately because they can differ. With follow_sun off the
  // driver is still the sun, yet nothing is tracked; warmth has a driver but no percent to track.
  struct Case {
    const char* name;
    Settings settings;
    Channel channel;
    Driver driver;
    bool tracked;
  };
  const Case cases[] = {
      {"unknown display", Settings{}, Channel::Brightness, Driver::Sun, true},
      {"driver not set", with_display(DisplaySettings{}), Channel::Contrast, Driver::Sun, true},
      {"system drives brightness", with_display(system_brightness), Channel::Brightness, Driver::System, false},
      {"system drives only brightness", with_display(system_brightness), Channel::Contrast, Driver::Sun, true},
      {"nobody drives contrast", with_display(nobody_contrast), Channel::Contrast, Driver::Nobody, false},
      {"unmanaged display", with_display(unmanaged), Channel::Brightness, Driver::Nobody, false},
      {"unmanaged display's warmth", with_display(unmanaged), Channel::Warmth, Driver::Nobody, false},
      {"follow the sun off", not_following, Channel::Brightness, Driver::Sun, false},
      {"warmth has no percent", Settings{}, Channel::Warmth, Driver::Sun, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effective_driver(c.settings, kDisplay, c.channel), c.driver);
    // Noon lies in full daylight, where the level is exactly the day level, so the check below
    // needs no interpolation.
    const auto level = tracked(c.settings, kOrdinary, kDisplay, c.channel, at(12));
    EXPECT_EQ(level.has_value(), c.tracked);
    if (level) {
      EXPECT_EQ(*level, effective_setting(c.settings, kDisplay, c.channel).day);
    }
  }
}

TEST(ScheduleChargeTest, ColourTargetFollowsPauseHoldScheduleManual) {
  const Instant now = at(18);  // halfway down the evening: 4465 K with the default levels
  const WarmthPause indefinite{WarmthPause::Kind::Indefinite, 0};
  const WarmthPause ahead{WarmthPause::Kind::Until, static_cast<std::uint64_t>(now + 60)};
  // Ends exactly now, which already counts as passed.
  const WarmthPause passed{WarmthPause::Kind::Until, static_cast<std::uint64_t>(now)};

  DisplaySettings manual;
  manual.manual_color = 4000;
  // The variants are copies of `manual` and keep its 4000 K, so a rule applied in the wrong order
  // shows up as a different colour.
  DisplaySettings paused_manual = manual;
  paused_manual.warmth_pause = ahead;
  DisplaySettings system_warmth = manual;
  system_warmth.drivers.warmth = Driver::System;
  DisplaySettings neutral_manual = manual;
  neutral_manual.configuration = Configuration{};
  // With day and night both at 6500 K there is nothing to schedule, so the manual colour gets its
  // turn.
  neutral_manual.configuration->warmth = warmth(6500, 6500);

  // Takes the settings by value, so each case gets its own copy and a pause cannot leak into the
  // next.
  const auto top_paused = [](Settings settings, WarmthPause pause) {
    settings.warmth_pause = pause;
    return settings;
  };
  Settings not_following = with_display(manual);
  not_following.follow_sun = false;

  // `current` is the colour now on the screen, which matters only while `held` is set. The second
  // member of the target is true just where the colour comes from the schedule.
  struct Case {
    const char* name;
    Settings settings;
    bool held;
    std::optional<std::uint16_t> current;
    bool paused;
    bool scheduled;
    ColourTarget target;
  };
  // The order of precedence: a pause gives neutral 6500 K even while held; then a hold keeps the
  // current colour, or neutral if there is none; then comes the schedule; then the manual colour.
  // A hold does not change `scheduled`, which stays true.
  const Case cases[] = {
      {"scheduled", with_display(manual), false, 5000, false, true, {4465, true}},
      {"held keeps the current colour", with_display(manual), true, 5000, false, true, {5000, false}},
      {"held without a colour applied", with_display(manual), true, std::nullopt, false, true, {6500, false}},
      {"paused indefinitely", top_paused(with_display(manual), indefinite), true, 5000, true, false, {6500, false}},
      {"paused until later", top_paused(with_display(manual), ahead), false, 5000, true, false, {6500, false}},
      {"a shared pause that has passed", top_paused(with_display(manual), passed), false, 5000, false, true,
       {4465, true}},
      {"the display's own pause under a passed one", top_paused(with_display(paused_manual), passed), false,
       5000, true, false, {6500, false}},
      {"neutral levels leave the manual colour", with_display(neutral_manual), false, 5000, false, false,
       {4000, false}},
      {"system drives warmth", with_display(system_warmth), false, 5000, false, false, {4000, false}},
      {"follow the sun off", not_following, false, 5000, false, false, {4000, false}},
      {"nothing set", with_display(DisplaySettings{}), false, 5000, false, true, {4465, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effective_pause(c.settings, kDisplay, now).has_value(), c.paused);
    EXPECT_EQ(colour_scheduled(c.settings, kDisplay, now), c.scheduled);
    EXPECT_EQ(colour_target(c.settings, kOrdinary, kDisplay, now, c.held, c.current), c.target);
  }

  // Neutral levels make warmth unscheduled even with the sun following;
  // nothing else set leaves the screen neutral.
  EXPECT_FALSE(warmth_scheduled(with_display(neutral_manual), kDisplay));
  Settings neutral;
  neutral.configuration.warmth = warmth(6500, 6500);
  // The 3000 K on the screen is ignored because nothing is held; with no schedule and no manual
  // colour the target is neutral.
  EXPECT_EQ(colour_target(neutral, kOrdinary, kDisplay, now, false, 3000), (ColourTarget{6500, false}));
  // Which pause is in force: the display's own when the shared one has passed.
  EXPECT_EQ(effective_pause(top_paused(with_display(paused_manual), passed), kDisplay, now), ahead);
}

TEST(ScheduleChargeTest, PauseInForceIsOneRuleForEveryTime) {
  // The largest unsigned value does not fit a signed instant. Converted, it would turn negative
  // and look long past, so the comparison must allow for the difference in type.
  constexpr auto kFar = std::numeric_limits<std::uint64_t>::max();
  const WarmthPause open{WarmthPause::Kind::Indefinite, 0};
  const auto until = [](std::uint64_t at) { return WarmthPause{WarmthPause::Kind::Until, at}; };
  struct Case {
    const char* name;
    std::optional<WarmthPause> pause;
    Instant now;
    bool in_force;
  };
  // The end is exclusive: a pause until 1000 is over at 1000, and one until 1001 still holds. In
  // the last row, -5 cast to unsigned would become huge and wrongly lie after the end at 0.
  const Case cases[] = {
      {"none", std::nullopt, 1000, false},
      {"open", open, 1000, true},
      {"ends now", until(1000), 1000, false},
      {"ends a second later", until(1001), 1000, true},
      {"ends beyond the range of an instant", until(kFar), 1000, true},
      {"a negative now is before any end", until(0), -5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pause_in_force(c.pause, c.now), c.in_force);
    Settings settings;
    settings.displays[kDisplay].warmth_pause = c.pause;
    // The same pause set on a display must give the same answer, so effective_pause cannot have a
    // rule of its own for the end time.
    EXPECT_EQ(effective_pause(settings, kDisplay, c.now).has_value(), c.in_force);
  }
}

}  // namespace
}  // namespace ambrelle
