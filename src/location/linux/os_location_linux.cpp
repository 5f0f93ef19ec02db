#include "location/os_location_query.hpp"

namespace ambrelle {

// No location service is asked on Linux yet: the IP lookup answers.
GeolocationApiFactory os_geolocation_api() { return nullptr; }

const GeolocationPlatform& os_geolocation_platform() { return kWinRtGeolocation; }

}  // namespace ambrelle
