#pragma once
// The one question the schedule asks the operating system: how far the local
// time of the current time zone is ahead of UTC at a given instant.
// Implementations: linux/local_offset.cpp, windows/local_offset.cpp.

#include <cstdint>

#include "engine/instant.hpp"

namespace ambrelle {

// Local time minus UTC in seconds at `at` (3600 for Central European Time in
// winter), with the daylight-saving rules in force at that instant. 0 when the
// platform cannot convert the instant. Any thread may call.
std::int64_t local_utc_offset_seconds(Instant at);

}  // namespace ambrelle
