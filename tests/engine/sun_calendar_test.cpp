/*
 * Checks the path from settings to sun data: the settings give a place or none, the place and the
 * current instant give a calendar of four days of anchors, and the same pair gives a status with
 * today's events and the next ones. Expected values mostly come from calling the underlying solar
 * functions directly, so these tests cover the choice of place and day rather than the astronomy.
 * Without a place the calendar falls back to default anchors, while the status is absent.
 */
#include "engine/sun_calendar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "utc_time.hpp"

namespace ambrelle {
namespace {

using testing::utc;
using Mode = LocationSetting::Mode;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The cache stays unset here, so a place that comes out can only be the manual one.
Settings with_manual(double latitude, double longitude) {
  Settings settings;
  settings.location = {Mode::Manual, latitude, longitude, "Home"};
  return settings;
}

// The manual coordinates keep their defaults, so a test that mixes both sources sets them itself
// afterwards.
Settings with_cached(Mode mode, double latitude, double longitude) {
  Settings settings;
  settings.location.mode = mode;
  settings.cached_location = CachedLocation{latitude, longitude, "Detected", 1700000000, "ip"};
  return settings;
}

TEST(CoordinatesTest, PicksThePlaceTheModeNames) {
  struct Case {
    const char* name;
    Settings settings;
    std::optional<Place> expected;
  };
  // The manual place gets no label here, and the expected place has none either: the label
  // \"Detected\" must not leak in from the cache.
  Settings manual_over_cache = with_cached(Mode::Manual, 10.0, 20.0);
  manual_over_cache.location.latitude = 52.0;
  manual_over_cache.location.longitude = 21.0;
  Settings bad_manual_over_cache = with_cached(Mode::Manual, 10.0, 20.0);
  bad_manual_over_cache.location.latitude = 95.0;

  // Both ends of each range are valid, so -90 and 180 pass while 90.5 and -180.01 do not. NaN
  // needs its own row because it compares false with everything: a check that only asks whether a
  // value lies below or above the limits would accept it. Switching location off stops neither the
  // cache nor its label from being used.
  const Case cases[] = {
      {"manual", with_manual(52.0, 21.0), Place{52.0, 21.0, "Home"}},
      {"manual at the limits", with_manual(-90.0, 180.0), Place{-90.0, 180.0, "Home"}},
      {"manual wins over the cache", manual_over_cache, Place{52.0, 21.0, std::nullopt}},
      {"invalid manual does not fall back to the cache", bad_manual_over_cache, std::nullopt},
      {"manual latitude out of range", with_manual(90.5, 0.0), std::nullopt},
      {"manual longitude out of range", with_manual(0.0, -180.01), std::nullopt},
      {"manual not a number", with_manual(kNaN, 0.0), std::nullopt},
      {"manual infinite", with_manual(0.0, kInf), std::nullopt},
      {"auto uses the cache", with_cached(Mode::Auto, 60.0, 25.0), Place{60.0, 25.0, "Detected"}},
      {"off keeps using the cache", with_cached(Mode::Off, 60.0, 25.0), Place{60.0, 25.0, "Detected"}},
      {"cache out of range", with_cached(Mode::Auto, 0.0, 200.0), std::nullopt},
      {"auto without a cache", Settings{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coordinates(c.settings), c.expected);
  }
}

// Slot 1 is the UTC day of now, slot 0 the day before, and slots 2 and 3 the two days after. For
// 20 March at 21:30 the slots hold 19, 20, 21 and 22 March, and the base is midnight of the 20th,
// whatever the time of day.
TEST(SunCalendarTest, HoldsTheAnchorsOfFourDaysAroundNow) {
  const Settings settings = with_cached(Mode::Off, 52.2297, 21.0122);
  const Instant now = utc("2024-03-20T21:30:00Z");
  const SunCalendar calendar = sun_calendar(settings, now);
  EXPECT_EQ(calendar.base, utc("2024-03-20"));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Instant day = utc("2024-03-19") + i * kSecondsPerDay;
    EXPECT_EQ(calendar.days[static_cast<std::size_t>(i)], anchors(52.2297, 21.0122, day));
  }
  EXPECT_EQ(sun_calendar(settings, utc("2024-03-20")), calendar) << "same UTC day, same calendar";

  // Before 1970 the base still rounds toward the past.
  EXPECT_EQ(sun_calendar(settings, -1).base, -kSecondsPerDay);
}

// Calendars asked for one after the other, as the engine does on every
// round, are each those of their own place and day, also when only one of
// them changes.
TEST(SunCalendarTest, EachCallGivesItsOwnPlaceAndDay) {
  struct Case {
    const char* name;
    Settings settings;
    Instant now;
  };
  const Settings warsaw = with_manual(52.2297, 21.0122);
  const Settings lima = with_manual(-12.0464, -77.0428);
  const Settings lima_east = with_manual(-12.0464, -77.0427);
  // The order of the rows matters, since each result must not carry over from the row before. The
  // rows move in turn the time, the UTC day, the place and the longitude alone, then drop the
  // place and return to the first input.
  const std::vector<Case> cases = {
      {"warsaw", warsaw, utc("2024-06-20T10:00:00Z")},
      {"same day, later", warsaw, utc("2024-06-20T23:59:59Z")},
      {"next UTC day", warsaw, utc("2024-06-21T00:00:00Z")},
      {"another place, same day", lima, utc("2024-06-21T12:00:00Z")},
      {"a longitude apart", lima_east, utc("2024-06-21T12:00:00Z")},
      {"no place", Settings{}, utc("2024-06-21T12:00:00Z")},
      {"back at the first", warsaw, utc("2024-06-20T10:00:00Z")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SunCalendar calendar = sun_calendar(c.settings, c.now);
    EXPECT_EQ(calendar.base, utc_day_start(c.now));
    for (int i = 0; i < 4; ++i) {
      // Stepping whole days from now keeps its time of day. With a place that makes no difference,
      // but the default anchors depend on the local offset and local date of the exact instant, so
      // midnight could give other values.
      const Instant day = add_seconds(c.now, (i - 1) * kSecondsPerDay);
      const auto place = coordinates(c.settings);
      EXPECT_EQ(calendar.days[static_cast<std::size_t>(i)],
                place ? anchors(place->latitude_deg, place->longitude_deg, day) : default_anchors(day));
    }
  }
}

TEST(SunStatusTest, ReportsTheSunAtThePlace) {
  EXPECT_FALSE(sun_status(Settings{}, utc("2024-06-21T12:00:00Z")));

  // Warsaw on the equinox, in the afternoon: today's sunset is next, the
  // next sunrise is tomorrow's.
  const Settings warsaw = with_manual(52.2297, 21.0122);
  // At 14:00 UTC the sunrise, about 04:38, has passed and the sunset, about 16:50, is still to
  // come. The plain sunrise field keeps today's past event; only the next_ fields move on.
  const Instant afternoon = utc("2024-03-20T14:00:00Z");
  const auto status = sun_status(warsaw, afternoon);
  ASSERT_TRUE(status);
  const SolarDay today = solar_day(52.2297, 21.0122, afternoon);
  const SolarDay tomorrow = solar_day(52.2297, 21.0122, afternoon + kSecondsPerDay);
  EXPECT_EQ(status->sunrise, today.sunrise);
  EXPECT_EQ(status->dusk, today.dusk);
  EXPECT_EQ(status->solar_noon, today.solar_noon);
  EXPECT_EQ(status->polar, Polar::None);
  EXPECT_EQ(status->next_sunset, today.sunset);
  EXPECT_EQ(status->next_sunrise, tomorrow.sunrise);
  EXPECT_NEAR(status->elevation_deg, elevation_deg(52.2297, 21.0122, afternoon), 1e-12);
  // These wide bounds hold without asking elevation_deg, which the comparison above relies on for
  // its expected value.
  EXPECT_GT(status->elevation_deg, 10.0);
  EXPECT_LT(status->elevation_deg, 30.0);
}

TEST(SunStatusTest, NextEventsSearchFourSolarDays) {
  struct Case {
    const char* name;
    Settings settings;
    const char* now;
    std::optional<Instant> next_sunrise;
    std::optional<Instant> next_sunset;
  };
  // The sunset for the UTC day of 15 January comes at about 06:48 on the 15th, still ahead of now,
  // so sunrise and sunset come from different solar days.
  const Case cases[] = {
      // Suva's sunrise for the UTC day of 15 January falls on the 14th, so
      // after it the next one belongs to the UTC day two days on.
      {"Suva after sunrise", with_manual(-18.1416, 178.4419), "2024-01-14T18:00:00Z",
       solar_day(-18.1416, 178.4419, utc("2024-01-16")).sunrise,
       solar_day(-18.1416, 178.4419, utc("2024-01-15")).sunset},
      // Midnight sun for weeks on end: nothing within the four days.
      {"Tromso midsummer", with_manual(69.6492, 18.9553), "2024-06-21T12:00:00Z", std::nullopt,
       std::nullopt},
      // The first sunrise after the polar night lies within reach.
      {"Tromso end of polar night", with_manual(69.6492, 18.9553), "2025-01-13T12:00:00Z",
       solar_day(69.6492, 18.9553, utc("2025-01-15")).sunrise,
       solar_day(69.6492, 18.9553, utc("2025-01-15")).sunset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = sun_status(c.settings, utc(c.now));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->next_sunrise, c.next_sunrise);
    EXPECT_EQ(status->next_sunset, c.next_sunset);
  }
}

// The sun can miss one threshold and still cross another. In the winter case it stays below the
// horizon but climbs past 6 degrees below it, so dawn and dusk exist without a sunrise or sunset.
TEST(SunStatusTest, PolarDaysHaveNoEvents) {
  const auto summer = sun_status(with_manual(69.6492, 18.9553), utc("2024-06-21T12:00:00Z"));
  ASSERT_TRUE(summer);
  EXPECT_EQ(summer->polar, Polar::Day);
  EXPECT_FALSE(summer->sunrise || summer->sunset || summer->dawn || summer->dusk);
  EXPECT_GT(summer->elevation_deg, 40.0);

  const auto winter = sun_status(with_manual(69.6492, 18.9553), utc("2024-12-21T12:00:00Z"));
  ASSERT_TRUE(winter);
  EXPECT_EQ(winter->polar, Polar::Night);
  EXPECT_FALSE(winter->sunrise || winter->sunset);
  EXPECT_TRUE(winter->dawn && winter->dusk) << "civil twilight around noon";
  EXPECT_LT(winter->elevation_deg, 0.0);
}

}  // namespace
}  // namespace ambrelle
