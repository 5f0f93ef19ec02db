// Local offset from the C library: localtime_r follows TZ and the system zone.

#include "engine/local_offset.hpp"

#include <ctime>

namespace ambrelle {

std::int64_t local_utc_offset_seconds(Instant at) {
  static_assert(sizeof(std::time_t) == sizeof(Instant), "instants need a 64-bit time_t");
  const std::time_t when = static_cast<std::time_t>(at);
  std::tm local{};
  // Fails (null) when the year does not fit the broken-down time.
  if (localtime_r(&when, &local) == nullptr) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace ambrelle
