#pragma once
// Layouts of the settings file written by earlier versions: the settings
// reader reads their keys and migrates them at once, so a loaded Settings
// holds none of them, and they are never written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "config/settings.hpp"

namespace ambrelle {

namespace legacy {
struct Levels {
  std::uint8_t day = 0;
  std::uint8_t night = 0;
  bool operator==(const Levels&) const = default;
};
struct Schedule {
  std::int32_t sunrise_offset_minutes = 0;
  std::int32_t sunset_offset_minutes = 0;
  Levels brightness;
  Levels contrast;
  bool operator==(const Schedule&) const = default;
};
struct ColorLevels {
  std::uint16_t day = 6500;
  std::uint16_t night = 3400;
  bool operator==(const ColorLevels&) const = default;
};
struct Curve {
  std::uint8_t day = 0;
  std::uint8_t night = 0;
  std::int32_t sunrise_offset_minutes = 0;
  std::int32_t sunset_offset_minutes = 0;
  bool operator==(const Curve&) const = default;
};
struct DisplayKeys {
  std::optional<Schedule> schedule;
  std::optional<std::uint8_t> day;
  std::optional<std::uint8_t> night;
  bool operator==(const DisplayKeys&) const = default;
};
struct TopKeys {
  std::optional<Schedule> schedule;
  std::optional<ColorLevels> color;
  std::optional<std::uint16_t> manual_color;
  std::optional<Curve> curve;
  std::optional<Curve> contrast_curve;
  bool operator==(const TopKeys&) const = default;
};
}  // namespace legacy

// The old keys one read found, at the top and per display.
struct LegacyKeys {
  legacy::TopKeys top;
  std::map<std::string, legacy::DisplayKeys> displays;
};

// Carries what the old keys say into the current layout.
void migrate_legacy(Settings& settings, const LegacyKeys& keys);

}  // namespace ambrelle
