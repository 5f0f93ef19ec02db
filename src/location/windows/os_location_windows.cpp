#include "location/location.hpp"

namespace ambrelle {

// The Windows location service (Geolocator) is not asked yet: the IP lookup
// answers.
std::optional<DetectedLocation> os_location() { return std::nullopt; }

}  // namespace ambrelle
