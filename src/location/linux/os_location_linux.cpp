#include "location/os_location_query.hpp"

namespace ambrelle {

// No location service is asked on Linux: the IP lookup answers.
GeolocationApiFactory os_geolocation_api() { return nullptr; }

}  // namespace ambrelle
