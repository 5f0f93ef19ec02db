#pragma once
// Instants and the arithmetic on them. An instant is a signed 64-bit count of
// seconds since 1970-01-01 00:00 UTC. The schedule adds offsets to instants
// that may come from anywhere (the settings, a clock set far off), so every
// sum saturates at the ends of the range instead of overflowing.

#include <cstdint>
#include <limits>

namespace ambrelle {

using Instant = std::int64_t;

inline constexpr std::int64_t kSecondsPerDay = 86400;

constexpr Instant add_seconds(Instant at, std::int64_t seconds) {
  Instant sum = 0;
  if (__builtin_add_overflow(at, seconds, &sum)) {
    return seconds > 0 ? std::numeric_limits<Instant>::max() : std::numeric_limits<Instant>::min();
  }
  return sum;
}

// a - b, saturated.
constexpr std::int64_t seconds_between(Instant a, Instant b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

// The UTC midnight that starts the UTC day of `at` (rounded toward the past).
constexpr Instant utc_day_start(Instant at) {
  std::int64_t days = at / kSecondsPerDay;
  if (at % kSecondsPerDay < 0) --days;
  Instant start = 0;
  if (__builtin_mul_overflow(days, kSecondsPerDay, &start)) return std::numeric_limits<Instant>::min();
  return start;
}

// (a + b) / 2 rounded toward zero, without overflowing on the way.
constexpr Instant midpoint_toward_zero(Instant a, Instant b) {
  if ((a < 0) != (b < 0)) return (a + b) / 2;
  return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

}  // namespace ambrelle
