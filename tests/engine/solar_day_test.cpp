#include "engine/solar_day.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "utc_time.hpp"

namespace ambrelle {
namespace {

using testing::utc;

std::string show(const std::optional<Instant>& at) {
  return at ? std::to_string(*at) : std::string("absent");
}

// Sun events computed independently with PyEphem 4.1.4 (libastro, VSOP87
// theory of the sun): sunrise and sunset with the upper limb at -0:34
// (standard refraction, airless observer); dawn and dusk with the centre at
// -6°. Each row is the solar transit nearest 12:00 local mean time of the UTC
// date, with the rising before it and the setting after it.
struct Reference {
  const char* place;
  double latitude_deg;
  double longitude_deg;
  const char* date;
  const char* dawn;
  const char* sunrise;
  const char* noon;
  const char* sunset;
  const char* dusk;
};

constexpr Reference kReferences[] = {
    {"Warsaw equinox", 52.2297, 21.0122, "2024-03-20", "2024-03-20T04:03:59Z", "2024-03-20T04:37:47Z",
     "2024-03-20T10:43:17Z", "2024-03-20T16:49:48Z", "2024-03-20T17:23:43Z"},
    {"Warsaw midwinter", 52.2297, 21.0122, "2024-12-21", "2024-12-21T06:01:52Z", "2024-12-21T06:43:07Z",
     "2024-12-21T10:34:13Z", "2024-12-21T14:25:18Z", "2024-12-21T15:06:34Z"},
    {"New York", 40.7128, -74.006, "2024-07-04", "2024-07-04T08:57:28Z", "2024-07-04T09:30:34Z",
     "2024-07-04T17:00:36Z", "2024-07-05T00:30:22Z", "2024-07-05T01:03:24Z"},
    {"Quito", -0.1807, -78.4678, "2024-09-22", "2024-09-22T10:42:26Z", "2024-09-22T11:03:06Z",
     "2024-09-22T17:06:19Z", "2024-09-22T23:09:33Z", "2024-09-22T23:30:13Z"},
    {"Sydney midwinter", -33.8688, 151.2093, "2024-06-21", "2024-06-20T20:32:20Z", "2024-06-20T21:00:06Z",
     "2024-06-21T01:57:00Z", "2024-06-21T06:53:54Z", "2024-06-21T07:21:39Z"},
    {"Sydney midsummer", -33.8688, 151.2093, "2024-12-21", "2024-12-20T18:11:42Z", "2024-12-20T18:40:50Z",
     "2024-12-21T01:53:15Z", "2024-12-21T09:05:40Z", "2024-12-21T09:34:48Z"},
    // East and west of the date line: the events straddle UTC dates.
    {"Suva", -18.1416, 178.4419, "2024-01-15", "2024-01-14T17:18:16Z", "2024-01-14T17:42:01Z",
     "2024-01-15T00:15:17Z", "2024-01-15T06:48:24Z", "2024-01-15T07:12:07Z"},
    {"Apia", -13.8333, -171.7667, "2024-08-01", "2024-08-01T17:25:33Z", "2024-08-01T17:47:52Z",
     "2024-08-01T23:33:21Z", "2024-08-02T05:18:58Z", "2024-08-02T05:41:17Z"},
    // White night: the sun sets but never sinks 6° below the horizon.
    {"Reykjavik midsummer", 64.1466, -21.9426, "2024-06-21", nullptr, "2024-06-21T02:55:25Z",
     "2024-06-21T13:29:42Z", "2024-06-22T00:03:53Z", nullptr},
    // Midnight sun; polar night with civil twilight at noon; a day shorter
    // than two hours; polar night without twilight.
    {"Tromso midsummer", 69.6492, 18.9553, "2024-06-21", nullptr, nullptr, "2024-06-21T10:46:05Z",
     nullptr, nullptr},
    {"Tromso midwinter", 69.6492, 18.9553, "2024-12-21", "2024-12-21T08:31:32Z", nullptr,
     "2024-12-21T10:42:27Z", nullptr, "2024-12-21T12:53:22Z"},
    {"Tromso late November", 69.6492, 18.9553, "2024-11-24", "2024-11-24T07:27:12Z",
     "2024-11-24T09:37:26Z", "2024-11-24T10:30:58Z", "2024-11-24T11:23:43Z", "2024-11-24T13:33:53Z"},
    {"Longyearbyen midsummer", 78.2232, 15.6267, "2024-06-21", nullptr, nullptr, "2024-06-21T10:59:24Z",
     nullptr, nullptr},
    {"Longyearbyen midwinter", 78.2232, 15.6267, "2024-12-21", nullptr, nullptr, "2024-12-21T10:55:46Z",
     nullptr, nullptr},
};

void expect_near_reference(const char* what, const std::optional<Instant>& actual, const char* expected) {
  if (expected == nullptr) {
    EXPECT_FALSE(actual) << what << " should be absent, is " << show(actual);
    return;
  }
  ASSERT_TRUE(actual) << what << " should be " << expected;
  EXPECT_LE(std::llabs(*actual - utc(expected)), 60) << what << " should be " << expected << ", off by "
                                                     << *actual - utc(expected) << " s";
}

TEST(SolarDayTest, AgreesWithAnIndependentEphemerisWithinAMinute) {
  for (const Reference& row : kReferences) {
    SCOPED_TRACE(std::string(row.place) + " " + row.date);
    // Any instant of the UTC date names the same solar day.
    for (const Instant at : {utc(row.date), utc(row.date) + 86399}) {
      const SolarDay day = solar_day(row.latitude_deg, row.longitude_deg, at);
      expect_near_reference("dawn", day.dawn, row.dawn);
      expect_near_reference("sunrise", day.sunrise, row.sunrise);
      expect_near_reference("solar noon", day.solar_noon, row.noon);
      expect_near_reference("sunset", day.sunset, row.sunset);
      expect_near_reference("dusk", day.dusk, row.dusk);
    }
  }
}

TEST(SolarDayTest, PolarKindFollowsTheSunAtNoon) {
  struct Case {
    double latitude_deg;
    double longitude_deg;
    const char* date;
    Polar polar;
  };
  const Case cases[] = {
      {69.6492, 18.9553, "2024-06-21", Polar::Day},      // Tromso
      {69.6492, 18.9553, "2024-12-21", Polar::Night},    // Tromso, twilight at noon
      {78.2232, 15.6267, "2024-12-21", Polar::Night},    // Longyearbyen
      {-77.8419, 166.6863, "2024-12-21", Polar::Day},    // McMurdo, southern summer
      {-77.8419, 166.6863, "2024-06-21", Polar::Night},  // McMurdo, southern winter
      {90.0, 0.0, "2024-06-21", Polar::Day},             // the pole itself
      {52.2297, 21.0122, "2024-06-21", Polar::None},     // Warsaw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.latitude_deg) + " " + c.date);
    const SolarDay day = solar_day(c.latitude_deg, c.longitude_deg, utc(c.date));
    EXPECT_EQ(day.polar, c.polar);
    EXPECT_EQ(day.sunrise.has_value(), c.polar == Polar::None);
    EXPECT_EQ(day.sunset.has_value(), c.polar == Polar::None);
  }
}

TEST(SolarDayTest, ElevationAgreesWithAnIndependentEphemeris) {
  // PyEphem 4.1.4 apparent altitude at 1010 hPa and 10 °C (its refraction
  // model); the night row has no refraction to speak of.
  struct Case {
    const char* place;
    double latitude_deg;
    double longitude_deg;
    const char* at;
    double elevation_deg;
  };
  const Case cases[] = {
      {"Warsaw", 52.2297, 21.0122, "2024-03-20T10:43:17Z", 37.915},
      {"Sydney", -33.8688, 151.2093, "2024-12-21T03:00:00Z", 72.070},
      {"New York", 40.7128, -74.006, "2024-07-04T12:00:00Z", 25.626},
      {"Quito", -0.1807, -78.4678, "2024-09-22T17:06:19Z", 89.890},
      {"Tromso midnight sun", 69.6492, 18.9553, "2024-06-21T22:46:00Z", 3.304},
      {"Reykjavik", 64.1466, -21.9426, "2024-06-21T20:00:00Z", 17.822},
      {"Longyearbyen", 78.2232, 15.6267, "2024-12-21T22:00:00Z", -34.827},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    EXPECT_NEAR(elevation_deg(c.latitude_deg, c.longitude_deg, utc(c.at)), c.elevation_deg, 0.02);
  }
}

TEST(DayAnchorsTest, LaysFullDaylightBetweenTheTwilights) {
  const Instant t0 = utc("2024-03-20");
  const auto at = [t0](int hours, int minutes) { return t0 + hours * 3600 + minutes * 60; };
  struct Case {
    const char* name;
    SolarDay day;
    DayAnchors expected;
  };
  const Case cases[] = {
      {"long twilight: margins mirror it",
       {at(4, 0), at(4, 40), at(10, 40), at(16, 50), at(17, 30), Polar::None},
       {DayAnchors::Kind::Normal, at(4, 0), at(4, 40), at(5, 20), at(16, 10), at(16, 50), at(17, 30)}},
      {"short twilight: margins of 15 minutes",
       {at(5, 50), at(6, 0), at(12, 0), at(18, 0), at(18, 5), Polar::None},
       {DayAnchors::Kind::Normal, at(5, 50), at(6, 0), at(6, 15), at(17, 45), at(18, 0), at(18, 5)}},
      {"no civil twilight: 30 minutes around sunrise and sunset",
       {std::nullopt, at(3, 0), at(13, 30), at(23, 59), std::nullopt, Polar::None},
       {DayAnchors::Kind::Normal, at(2, 30), at(3, 0), at(3, 30), at(23, 29), at(23, 59), at(24, 29)}},
      {"margins overlap: both ends meet at their midpoint",
       {at(7, 27), at(9, 37), at(10, 31), at(11, 23), at(13, 33), Polar::None},
       // F = 11:47, L = 09:13, midpoint 10:30
       {DayAnchors::Kind::Normal, at(7, 27), at(9, 37), at(10, 30), at(10, 30), at(11, 23), at(13, 33)}},
      {"polar day", {std::nullopt, std::nullopt, at(12, 0), std::nullopt, std::nullopt, Polar::Day},
       {DayAnchors::Kind::PolarDay, 0, 0, 0, 0, 0, 0}},
      {"polar night with twilight", {at(9, 0), std::nullopt, at(12, 0), std::nullopt, at(15, 0), Polar::Night},
       {DayAnchors::Kind::PolarNight, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(day_anchors(c.day), c.expected);
  }
}

TEST(DayAnchorsTest, MidpointRoundsTowardZeroAndNeverOverflows) {
  constexpr Instant kMax = std::numeric_limits<Instant>::max();
  constexpr Instant kMin = std::numeric_limits<Instant>::min();
  // Overlapping margins with an odd sum before 1970: F = -1, L = -1600.
  const SolarDay before_epoch{-1000, -901, -800, -700, -600, Polar::None};
  const DayAnchors a = day_anchors(before_epoch);
  EXPECT_EQ(a.day_from, -800);  // -800.5 toward zero
  EXPECT_EQ(a.day_to, -800);

  // Events at the ends of the range saturate instead of wrapping around.
  const DayAnchors end = day_anchors({std::nullopt, kMax - 10, kMax, kMax, std::nullopt, Polar::None});
  EXPECT_EQ(end.dusk, kMax);
  EXPECT_LE(end.dawn, end.sunrise);
  EXPECT_LE(end.day_from, end.day_to);
  const DayAnchors start = day_anchors({std::nullopt, kMin, kMin, kMin + 10, std::nullopt, Polar::None});
  EXPECT_EQ(start.dawn, kMin);
  EXPECT_LE(start.day_from, start.day_to);
}

TEST(SolarDayTest, ExtremeInstantsGiveDefinedResults) {
  // Under the sanitizers any overflow on the way fails this test.
  for (const Instant at : {std::numeric_limits<Instant>::min(), std::numeric_limits<Instant>::max(),
                           Instant{-62135596800} /* year 1 */, Instant{253402300799} /* year 9999 */}) {
    SCOPED_TRACE(at);
    const DayAnchors a = anchors(52.2297, 21.0122, at);
    if (a.kind == DayAnchors::Kind::Normal) {
      EXPECT_LE(a.day_from, a.day_to);
    }
    EXPECT_TRUE(std::isfinite(elevation_deg(52.2297, 21.0122, at)));
  }
}

}  // namespace
}  // namespace ambrelle
