#pragma once
// Whether a latitude and longitude (degrees, north and east positive) name a
// place on Earth: both finite, |latitude| <= 90, |longitude| <= 180. The one
// rule for typed, stored and detected coordinates alike.

#include <cmath>

namespace ambrelle {

inline bool usable_coordinates(double latitude_deg, double longitude_deg) {
  return std::isfinite(latitude_deg) && std::isfinite(longitude_deg) &&
         std::fabs(latitude_deg) <= 90.0 && std::fabs(longitude_deg) <= 180.0;
}

}  // namespace ambrelle
