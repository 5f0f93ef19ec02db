// Solar events from the equations of NOAA's Solar Calculator spreadsheet
// (after Meeus, Astronomical Algorithms), in double precision.

#include "engine/solar_day.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/local_offset.hpp"

namespace ambrelle {
namespace {

constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kDegPerRad = 57.29577951308232;

// Julian day of the Unix epoch and of J2000.0; days in a Julian century.
constexpr double kJulianDayUnixEpoch = 2440587.5;
constexpr double kJulianDayJ2000 = 2451545.0;
constexpr double kDaysPerJulianCentury = 36525.0;
constexpr double kMinutesPerDay = 1440.0;

// Cosines of the zenith angles of the events: 90.833° (upper edge at the
// horizon, standard refraction) and 96° (civil twilight).
constexpr double kCosZenithSunrise = -0.014538080502496963;
constexpr double kCosZenithCivil = -0.10452846326765355;

double sin_deg(double degrees) { return std::sin(degrees * kRadPerDeg); }
double cos_deg(double degrees) { return std::cos(degrees * kRadPerDeg); }
double tan_deg(double degrees) { return std::tan(degrees * kRadPerDeg); }

double non_negative_modulo(double value, double modulus) {
  const double r = std::fmod(value, modulus);
  return r < 0 ? r + modulus : r;
}

struct SunPosition {
  double equation_of_time_min;
  double declination_deg;
};

// NOAA Solar Calculator: mean longitude, anomaly, eccentricity, obliquity,
// equation of time and apparent declination for Julian century T.
SunPosition sun_position(double T) {
  const double L0 = non_negative_modulo(280.46646 + T * (36000.76983 + 0.0003032 * T), 360.0);
  const double M = 357.52911 + T * (35999.05029 - 0.0001537 * T);
  const double e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);
  const double obliquity_mean =
      23.0 + (26.0 + (21.448 - T * (46.815 + T * (0.00059 - 0.001813 * T))) / 60.0) / 60.0;
  const double omega = 125.04 - 1934.136 * T;
  const double obliquity = obliquity_mean + 0.00256 * cos_deg(omega);

  const double y = std::pow(tan_deg(obliquity / 2.0), 2);
  const double sin_m = sin_deg(M);
  const double eot_rad = y * sin_deg(2.0 * L0) - 2.0 * e * sin_m +
                         4.0 * e * y * sin_m * cos_deg(2.0 * L0) -
                         0.5 * y * y * sin_deg(4.0 * L0) - 1.25 * e * e * sin_deg(2.0 * M);

  const double centre = sin_m * (1.914602 - T * (0.004817 + 0.000014 * T)) +
                        sin_deg(2.0 * M) * (0.019993 - 0.000101 * T) + sin_deg(3.0 * M) * 0.000289;
  const double apparent_longitude = L0 + centre - 0.00569 - 0.00478 * sin_deg(omega);
  const double sin_declination =
      std::clamp(sin_deg(obliquity) * sin_deg(apparent_longitude), -1.0, 1.0);

  return {4.0 * eot_rad * kDegPerRad, std::asin(sin_declination) * kDegPerRad};
}

// `minutes` after the UTC midnight whose Julian day is `julian_midnight`, as
// an instant rounded half away from zero; not-a-number becomes 0 and values
// beyond the 64-bit range saturate.
Instant to_instant(double julian_midnight, double minutes) {
  const double seconds =
      std::round((minutes / kMinutesPerDay + julian_midnight - kJulianDayUnixEpoch) * 86400.0);
  if (std::isnan(seconds)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (seconds >= kTwoTo63) return std::numeric_limits<Instant>::max();
  if (seconds <= -kTwoTo63) return std::numeric_limits<Instant>::min();
  return static_cast<Instant>(seconds);
}

// Half the time the sun spends above the zenith angle whose cosine is given,
// in minutes, or nothing when it stays on one side all day.
std::optional<double> half_arc_min(double cos_zenith, double latitude_deg, double declination_deg) {
  const double cos_hour_angle = (cos_zenith - sin_deg(latitude_deg) * sin_deg(declination_deg)) /
                                (cos_deg(latitude_deg) * cos_deg(declination_deg));
  if (!(std::fabs(cos_hour_angle) <= 1.0)) return std::nullopt;
  return 4.0 * std::acos(cos_hour_angle) * kDegPerRad;
}

}  // namespace

SolarDay solar_day(double latitude_deg, double longitude_deg, Instant at) {
  // Julian day of 00:00 UTC of the date of `at`.
  const double day =
      std::floor(static_cast<double>(at) / 86400.0 + kJulianDayUnixEpoch - 0.5) + 0.5;
  const auto century_at = [day](double minutes) {
    return (minutes / kMinutesPerDay + day - kJulianDayJ2000) / kDaysPerJulianCentury;
  };

  // Solar noon: mean noon at this longitude corrected by the equation of time, twice.
  const double mean_noon = 720.0 - 4.0 * longitude_deg;
  double noon = mean_noon - sun_position(century_at(mean_noon)).equation_of_time_min;
  noon = mean_noon - sun_position(century_at(noon)).equation_of_time_min;
  const double declination = sun_position(century_at(noon)).declination_deg;

  SolarDay result;
  result.solar_noon = to_instant(day, noon);
  if (const auto arc = half_arc_min(kCosZenithSunrise, latitude_deg, declination)) {
    result.sunrise = to_instant(day, noon - *arc);
    result.sunset = to_instant(day, noon + *arc);
  }
  if (const auto arc = half_arc_min(kCosZenithCivil, latitude_deg, declination)) {
    result.dawn = to_instant(day, noon - *arc);
    result.dusk = to_instant(day, noon + *arc);
  }
  if (!result.sunrise) {
    result.polar = elevation_deg(latitude_deg, longitude_deg, result.solar_noon) > 0.0
                       ? Polar::Day
                       : Polar::Night;
  }
  return result;
}

double elevation_deg(double latitude_deg, double longitude_deg, Instant at) {
  const double T =
      (static_cast<double>(at) / 86400.0 + kJulianDayUnixEpoch - kJulianDayJ2000) /
      kDaysPerJulianCentury;
  const SunPosition sun = sun_position(T);

  // Minutes after UTC midnight, taken from the whole seconds so that large
  // instants keep their precision.
  std::int64_t second_of_day = at % kSecondsPerDay;
  if (second_of_day < 0) second_of_day += kSecondsPerDay;
  const double minute_of_day = static_cast<double>(second_of_day) / 60.0;

  const double true_solar_time = non_negative_modulo(
      minute_of_day + sun.equation_of_time_min + 4.0 * longitude_deg, kMinutesPerDay);
  const double hour_angle = true_solar_time / 4.0 - 180.0;
  const double cos_zenith =
      std::clamp(sin_deg(latitude_deg) * sin_deg(sun.declination_deg) +
                     cos_deg(latitude_deg) * cos_deg(sun.declination_deg) * cos_deg(hour_angle),
                 -1.0, 1.0);
  const double elevation = 90.0 - std::acos(cos_zenith) * kDegPerRad;

  // NOAA's approximation of atmospheric refraction, in arc seconds.
  double refraction_arcsec = 0.0;
  if (elevation <= 85.0) {
    const double u = tan_deg(elevation);
    if (elevation > 5.0) {
      refraction_arcsec = 58.1 / u - 0.07 / std::pow(u, 3) + 0.000086 / std::pow(u, 5);
    } else if (elevation > -0.575) {
      refraction_arcsec =
          1735.0 +
          elevation * (-518.2 + elevation * (103.4 + elevation * (-12.79 + elevation * 0.711)));
    } else {
      refraction_arcsec = -20.772 / u;
    }
  }
  return elevation + refraction_arcsec / 3600.0;
}

DayAnchors day_anchors(const SolarDay& day) {
  DayAnchors result;
  if (!day.sunrise || !day.sunset) {
    result.kind = day.polar == Polar::Day ? DayAnchors::Kind::PolarDay : DayAnchors::Kind::PolarNight;
    return result;
  }
  constexpr std::int64_t kTwilightFallback = 30 * 60;
  constexpr std::int64_t kMinimumMargin = 15 * 60;

  result.sunrise = *day.sunrise;
  result.sunset = *day.sunset;
  result.dawn = day.dawn.value_or(add_seconds(result.sunrise, -kTwilightFallback));
  result.dusk = day.dusk.value_or(add_seconds(result.sunset, kTwilightFallback));

  const Instant first =
      add_seconds(result.sunrise, std::max(seconds_between(result.sunrise, result.dawn), kMinimumMargin));
  const Instant last =
      add_seconds(result.sunset, -std::max(seconds_between(result.dusk, result.sunset), kMinimumMargin));
  const Instant middle = midpoint_toward_zero(first, last);
  result.day_from = std::min(first, middle);
  result.day_to = std::max(last, middle);
  return result;
}

DayAnchors anchors(double latitude_deg, double longitude_deg, Instant at) {
  return day_anchors(solar_day(latitude_deg, longitude_deg, at));
}

DayAnchors default_anchors(Instant at) {
  const std::int64_t offset = local_utc_offset_seconds(at);
  const Instant midnight = add_seconds(utc_day_start(add_seconds(at, offset)), -offset);
  const auto hour = [midnight](std::int64_t hours) { return add_seconds(midnight, hours * 3600); };

  DayAnchors result;
  result.dawn = hour(5);
  result.sunrise = hour(6);
  result.sunset = hour(18);
  result.dusk = hour(19);
  const Instant first = hour(7);
  const Instant last = hour(17);
  const Instant middle = midpoint_toward_zero(first, last);
  result.day_from = std::min(first, middle);
  result.day_to = std::max(last, middle);
  return result;
}

}  // namespace ambrelle
