#pragma once
// The sun's events on a day and the four anchors the schedule is laid on.
// Pure computation: every function takes its instant as an argument; only
// default_anchors asks the platform for the local time-zone offset.
//
// Latitude and longitude are degrees, north and east positive.

#include <optional>

#include "engine/instant.hpp"

namespace ambrelle {

enum class Polar { None, Day, Night };

// The sun's events belonging to one UTC calendar day: the solar noon of that
// day and the events around it (sunrise may fall on the previous UTC date and
// sunset on the next one far from the Greenwich meridian).
struct SolarDay {
  std::optional<Instant> dawn;     // centre 6° below the horizon, morning
  std::optional<Instant> sunrise;  // upper edge at the horizon, with refraction
  Instant solar_noon = 0;
  std::optional<Instant> sunset;
  std::optional<Instant> dusk;
  Polar polar = Polar::None;  // Day or Night only when there is no sunrise
  bool operator==(const SolarDay&) const = default;
};

// The schedule's view of one day: dawn <= sunrise <= day_from <= day_to <=
// sunset <= dusk, where day_from and day_to bound full daylight. Polar kinds
// carry no instants (they stay 0).
struct DayAnchors {
  enum class Kind { Normal, PolarDay, PolarNight };
  Kind kind = Kind::Normal;
  Instant dawn = 0;
  Instant sunrise = 0;
  Instant day_from = 0;
  Instant day_to = 0;
  Instant sunset = 0;
  Instant dusk = 0;
  bool operator==(const DayAnchors&) const = default;
};

SolarDay solar_day(double latitude_deg, double longitude_deg, Instant at);

// The sun's elevation above the horizon at `at`, corrected for atmospheric refraction.
double elevation_deg(double latitude_deg, double longitude_deg, Instant at);

// Anchors from a day's events: dawn and dusk fall back to 30 minutes around
// sunrise and sunset when the sun never reaches 6° below the horizon; full
// daylight starts as long after sunrise as dawn was before it (at least 15
// minutes) and ends likewise before sunset; when those margins overlap, both
// ends meet at their midpoint.
DayAnchors day_anchors(const SolarDay& day);

// day_anchors(solar_day(latitude, longitude, at)): the UTC day containing `at`.
DayAnchors anchors(double latitude_deg, double longitude_deg, Instant at);

// Fixed anchors for the local day containing `at` when there is no place:
// dawn 05:00, sunrise 06:00, full daylight 07:00-17:00, sunset 18:00, dusk
// 19:00. Seconds are added to the local midnight with the offset in force at
// `at` itself, so on a day the clocks change the later times sit an hour off
// the wall clock.
DayAnchors default_anchors(Instant at);

}  // namespace ambrelle
