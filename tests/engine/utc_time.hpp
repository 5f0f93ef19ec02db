/*
 * Parses fixed-width UTC text into seconds since 1970, reading each field by its position, so
 * months, days and times need their leading zeros.
 */
#pragma once
// Readable instants for the engine's tests: utc("2024-06-21T02:55:25Z") or
// utc("2024-06-21") for midnight.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "engine/instant.hpp"

namespace ambrelle::testing {

inline Instant utc(std::string_view text) {
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    const char* first = text.data() + at;
    const auto [end, error] = std::from_chars(first, first + length, value);
    // from_chars stops at the first character that is no digit, so a field such as \"6-\" ends
    // early and must be refused here.
    if (error != std::errc() || end != first + length) throw std::invalid_argument("bad time");
    return value;
  };
  if (text.size() != 10 && text.size() != 20) throw std::invalid_argument("bad time");
  const std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                         std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                         std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  std::int64_t seconds = std::chrono::sys_days{date}.time_since_epoch().count() * kSecondsPerDay;
  // For 18:15:00 this adds 64800 + 900 + 0 = 65700 seconds to the midnight of the date.
  if (text.size() == 20) seconds += number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
  return seconds;
}

}  // namespace ambrelle::testing
