// Local offset from Win32: the instant as a file time, converted to the local
// time of the current time zone, and back to a file time; the difference is
// the offset.

#include "engine/local_offset.hpp"

#include <windows.h>

#include <limits>

namespace ambrelle {
namespace {

// File times count 100 ns ticks from 1601-01-01 00:00 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

FILETIME to_file_time(std::uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

std::uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::int64_t local_utc_offset_seconds(Instant at) {
  // File times run from 1601 up to 2^63 - 1 ticks (FileTimeToSystemTime refuses more).
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max() / kTicksPerSecond -
                                 kSecondsFrom1601To1970;
  if (at < -kSecondsFrom1601To1970 || at > kLast) return 0;
  const auto utc_ticks = static_cast<std::uint64_t>(at + kSecondsFrom1601To1970) *
                         static_cast<std::uint64_t>(kTicksPerSecond);

  const FILETIME utc_file = to_file_time(utc_ticks);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  FILETIME local_file;
  if (!FileTimeToSystemTime(&utc_file, &utc)) return 0;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  if (!SystemTimeToFileTime(&local, &local_file)) return 0;

  const auto local_ticks = ticks_of(local_file);
  if (local_ticks > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
  return (static_cast<std::int64_t>(local_ticks) - static_cast<std::int64_t>(utc_ticks)) /
         kTicksPerSecond;
}

}  // namespace ambrelle
