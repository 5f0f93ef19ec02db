#pragma once
// The sun around a moment, as the schedule and the state snapshot see it:
// the user's place from the settings, the anchors of four consecutive days,
// and the sun facts shown to the user. Pure functions of the settings and
// the instant passed in.

#include <array>
#include <optional>
#include <string>

#include "config/settings.hpp"
#include "engine/instant.hpp"
#include "engine/solar_day.hpp"

namespace ambrelle {

struct Place {
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
  std::optional<std::string> label;
  bool operator==(const Place&) const = default;
};

// The anchors of the day before the reference instant, its day, the next day
// and the one after. base is the UTC midnight that starts the reference
// instant's UTC day; days[i] belongs to base + (i - 1) days.
struct SunCalendar {
  std::array<DayAnchors, 4> days;
  Instant base = 0;
  bool operator==(const SunCalendar&) const = default;
};

struct SunStatus {
  double elevation_deg = 0.0;  // including refraction
  std::optional<Instant> sunrise;
  std::optional<Instant> sunset;
  std::optional<Instant> dawn;
  std::optional<Instant> dusk;
  Instant solar_noon = 0;
  Polar polar = Polar::None;  // None: the state shows no polar value
  std::optional<Instant> next_sunrise;
  std::optional<Instant> next_sunset;
  bool operator==(const SunStatus&) const = default;
};

// The place the schedule follows: the manual one in mode Manual, otherwise the
// last detected one (mode Off stops detection but keeps what was found).
// Nothing when there is none or its latitude or longitude is out of range or
// not finite.
std::optional<Place> coordinates(const Settings& settings);

// With a place, the solar anchors of now - 1 day, now, now + 1 and now + 2
// days; without one, the default anchors of the same instants.
SunCalendar sun_calendar(const Settings& settings, Instant now);

// The sun at the user's place, or nothing without a place. next_sunrise and
// next_sunset are the first raw events later than now among the solar days
// of now - 1 day to now + 2 days.
std::optional<SunStatus> sun_status(const Settings& settings, Instant now);

}  // namespace ambrelle
