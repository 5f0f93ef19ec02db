#include "engine/sun_calendar.hpp"

#include <cmath>

#include "support/coordinates.hpp"

namespace ambrelle {
namespace {

std::optional<Place> valid_place(double latitude_deg, double longitude_deg,
                                 const std::optional<std::string>& label) {
  if (!usable_coordinates(latitude_deg, longitude_deg)) return std::nullopt;
  return Place{latitude_deg, longitude_deg, label};
}

// The reference instant moved by `day` days (-1 .. 2).
Instant day_around(Instant now, int day) { return add_seconds(now, day * kSecondsPerDay); }

}  // namespace

std::optional<Place> coordinates(const Settings& settings) {
  const LocationSetting& location = settings.location;
  if (location.mode == LocationSetting::Mode::Manual) {
    return valid_place(location.latitude, location.longitude, location.label);
  }
  if (!settings.cached_location) return std::nullopt;
  const CachedLocation& cached = *settings.cached_location;
  return valid_place(cached.latitude, cached.longitude, cached.label);
}

SunCalendar sun_calendar(const Settings& settings, Instant now) {
  SunCalendar calendar;
  calendar.base = utc_day_start(now);
  const std::optional<Place> place = coordinates(settings);
  // At a place the anchors follow from the place and the UTC day alone (each
  // solar day is that of a UTC date), and the engine asks for the same
  // calendar on every round: each thread keeps the last one it computed.
  // Without a place they also follow the local time zone, and are computed.
  struct Last {
    double latitude_deg = std::nan("");
    double longitude_deg = std::nan("");
    SunCalendar calendar;
  };
  thread_local Last last;
  if (place && last.calendar.base == calendar.base && last.latitude_deg == place->latitude_deg &&
      last.longitude_deg == place->longitude_deg) {
    return last.calendar;
  }
  for (int i = 0; i < 4; ++i) {
    const Instant at = day_around(now, i - 1);
    calendar.days[static_cast<std::size_t>(i)] =
        place ? anchors(place->latitude_deg, place->longitude_deg, at) : default_anchors(at);
  }
  if (place) last = {place->latitude_deg, place->longitude_deg, calendar};
  return calendar;
}

std::optional<SunStatus> sun_status(const Settings& settings, Instant now) {
  const std::optional<Place> place = coordinates(settings);
  if (!place) return std::nullopt;
  const double latitude = place->latitude_deg;
  const double longitude = place->longitude_deg;

  const SolarDay today = solar_day(latitude, longitude, now);
  SunStatus status;
  status.elevation_deg = elevation_deg(latitude, longitude, now);
  status.sunrise = today.sunrise;
  status.sunset = today.sunset;
  status.dawn = today.dawn;
  status.dusk = today.dusk;
  status.solar_noon = today.solar_noon;
  status.polar = today.polar;

  for (int i = -1; i <= 2; ++i) {
    const SolarDay day = i == 0 ? today : solar_day(latitude, longitude, day_around(now, i));
    if (!status.next_sunrise && day.sunrise && *day.sunrise > now) status.next_sunrise = day.sunrise;
    if (!status.next_sunset && day.sunset && *day.sunset > now) status.next_sunset = day.sunset;
  }
  return status;
}

}  // namespace ambrelle
