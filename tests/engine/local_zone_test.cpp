// Everything here depends on the local time zone; see local_zone.hpp for how
// each case gets its zone on each platform. The zones used here are listed in
// this folder's CMakeLists.txt as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "engine/curves.hpp"
#include "engine/local_offset.hpp"
#include "engine/solar_day.hpp"
#include "engine/sun_calendar.hpp"
#include "local_zone.hpp"
#include "utc_time.hpp"

namespace ambrelle {
namespace {

using testing::LocalZone;
using testing::utc;

struct OffsetCase {
  const char* zone;
  const char* at;
  std::int64_t offset_seconds;
};

constexpr OffsetCase kOffsets[] = {
    {"UTC", "2024-07-01T12:00:00Z", 0},
    {"Europe/Warsaw", "2024-01-15T12:00:00Z", 3600},
    {"Europe/Warsaw", "2024-07-01T12:00:00Z", 7200},
    {"Europe/Warsaw", "2024-03-31T00:59:59Z", 3600},  // the last second of winter time
    {"Europe/Warsaw", "2024-03-31T01:00:00Z", 7200},
    {"Europe/Warsaw", "1960-01-15T12:00:00Z", 3600},  // before 1970
    {"Australia/Sydney", "2024-01-15T12:00:00Z", 39600},
    {"Australia/Sydney", "2024-07-01T12:00:00Z", 36000},
    {"Asia/Kathmandu", "2024-07-01T12:00:00Z", 20700},
    {"America/St_Johns", "2024-01-15T12:00:00Z", -12600},
    {"Pacific/Auckland", "2024-07-01T12:00:00Z", 43200},
};

TEST(LocalZoneTest, OffsetOfTheInstantItself) {
  for (const OffsetCase& c : kOffsets) {
    const LocalZone zone(c.zone);
    if (!zone.active()) continue;
    EXPECT_EQ(local_utc_offset_seconds(utc(c.at)), c.offset_seconds) << c.zone << " at " << c.at;
  }
}

TEST(LocalZoneTest, OffsetIsZeroWhereTheInstantCannotBeConverted) {
  for (const char* name : {"Europe/Warsaw", "Pacific/Auckland"}) {
    const LocalZone zone(name);
    if (!zone.active()) continue;
    EXPECT_EQ(local_utc_offset_seconds(std::numeric_limits<Instant>::max()), 0) << name;
    EXPECT_EQ(local_utc_offset_seconds(std::numeric_limits<Instant>::min()), 0) << name;
  }
}

TEST(LocalZoneTest, DefaultAnchorsHangOnTheLocalMidnight) {
  struct Case {
    const char* name;
    const char* zone;
    const char* at;
    const char* midnight;  // the local midnight as the anchors see it, in UTC
  };
  const Case cases[] = {
      {"UTC, last second of the day", "UTC", "2024-03-20T23:59:59Z", "2024-03-20T00:00:00Z"},
      {"local date ahead of UTC", "Pacific/Auckland", "2024-06-15T20:00:00Z", "2024-06-15T12:00:00Z"},
      {"local date behind UTC", "America/St_Johns", "2024-01-15T02:00:00Z", "2024-01-14T03:30:00Z"},
      {"first second of a local day", "Asia/Kathmandu", "2024-01-15T18:15:00Z", "2024-01-15T18:15:00Z"},
      {"last second of a local day", "Asia/Kathmandu", "2024-01-15T18:14:59Z", "2024-01-14T18:15:00Z"},
      // On the day the clocks go forward each instant brings its own offset:
      // before the change the day keeps winter time, after it summer time.
      {"before the clocks change", "Europe/Warsaw", "2024-03-31T00:30:00Z", "2024-03-30T23:00:00Z"},
      {"after the clocks change", "Europe/Warsaw", "2024-03-31T10:00:00Z", "2024-03-30T22:00:00Z"},
  };
  for (const Case& c : cases) {
    const LocalZone zone(c.zone);
    if (!zone.active()) continue;
    SCOPED_TRACE(c.name);
    const Instant midnight = utc(c.midnight);
    const auto hours = [midnight](int h) { return midnight + h * 3600; };
    const DayAnchors expected{DayAnchors::Kind::Normal, hours(5), hours(6), hours(7),
                              hours(17),                hours(18), hours(19)};
    EXPECT_EQ(default_anchors(utc(c.at)), expected);
  }
}

TEST(LocalZoneTest, WithoutAPlaceTheScheduleRunsOnDefaultTimes) {
  struct Case {
    const char* zone;
    const char* local_02;  // 02:00, 06:00 and 12:00 local time, in UTC
    const char* local_06;
    const char* local_12;
  };
  const Case cases[] = {
      {"Europe/Warsaw", "2024-07-01T00:00:00Z", "2024-07-01T04:00:00Z", "2024-07-01T10:00:00Z"},
      {"Asia/Kathmandu", "2024-01-14T20:15:00Z", "2024-01-15T00:15:00Z", "2024-01-15T06:15:00Z"},
      {"Australia/Sydney", "2024-07-01T16:00:00Z", "2024-07-01T20:00:00Z", "2024-07-02T02:00:00Z"},
  };
  // Location off with the detected place cleared.
  Settings settings;
  settings.location.mode = LocationSetting::Mode::Off;
  const Setting& brightness = settings.configuration.brightness;  // day 80, night 25
  const Setting& warmth = settings.configuration.warmth;          // day 6500, night 3400
  for (const Case& c : cases) {
    const LocalZone zone(c.zone);
    if (!zone.active()) continue;
    SCOPED_TRACE(c.zone);
    for (const char* time : {c.local_02, c.local_06, c.local_12}) {
      const Instant now = utc(time);
      const SunCalendar calendar = sun_calendar(settings, now);
      EXPECT_EQ(calendar.days[1], default_anchors(now));
      EXPECT_EQ(calendar.days[3], default_anchors(now + 2 * kSecondsPerDay));
    }
    EXPECT_EQ(percent_at(brightness, sun_calendar(settings, utc(c.local_02)), utc(c.local_02)), 25);
    EXPECT_EQ(percent_at(brightness, sun_calendar(settings, utc(c.local_06)), utc(c.local_06)), 53);
    EXPECT_EQ(percent_at(brightness, sun_calendar(settings, utc(c.local_12)), utc(c.local_12)), 80);
    EXPECT_EQ(kelvin_at(warmth, sun_calendar(settings, utc(c.local_06)), utc(c.local_06)), 4465);
  }
}

#ifdef _WIN32
TEST(LocalZoneTest, ThisRunsZoneHasCases) {
  // Each Windows run checks only the cases of the zone it was started in.
  const std::string zone = testing::starting_zone();
  const bool known = std::any_of(std::begin(kOffsets), std::end(kOffsets),
                                 [&](const OffsetCase& c) { return zone == c.zone; });
  EXPECT_TRUE(known) << "no cases for TZ=" << zone;
}
#endif

}  // namespace
}  // namespace ambrelle
