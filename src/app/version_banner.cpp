/*
 * Formats the version line, with the build time in UTC when it comes as Unix seconds.
 */
#include <chrono>

#include <fmt/core.h>

#include "app/build_info.hpp"

namespace ambrelle {

std::string version_banner(std::string_view version, std::string_view revision,
                           std::string_view build_time_digits) {
  std::int64_t seconds = 0;
  // Ten digits reach at most 9999999999, which fits 64 bits and keeps the year at four digits.
  bool digits = build_time_digits.size() == 10;
  for (char c : build_time_digits) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) seconds = seconds * 10 + (c - '0');
  }
  // Ten zeros count as no build time, like a wrong length or a non-digit.
  if (!digits || seconds == 0) return fmt::format("{} ({})", version, revision);

  using namespace std::chrono;
  sys_seconds when{std::chrono::seconds{seconds}};
  // 1700000000 gives the day 2023-11-14 and leaves 22:13:20.
  auto day = floor<days>(when);
  year_month_day date{day};
  hh_mm_ss time{when - day};
  return fmt::format("{} ({}, built {:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z)", version, revision,
                     int(date.year()), unsigned(date.month()), unsigned(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace ambrelle
