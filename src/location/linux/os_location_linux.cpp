#include "location/location.hpp"

namespace ambrelle {

// No location service is asked on Linux: the IP lookup answers.
std::optional<DetectedLocation> os_location(const UiThread&) { return std::nullopt; }

}  // namespace ambrelle
