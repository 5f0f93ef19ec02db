#pragma once
// The tray icon's tooltip: one to four lines telling what the schedule does,
// the brightness once the wheel over the icon has been used, whether the
// colour is paused and whether an update waits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/language.hpp"
#include "config/settings.hpp"
#include "state/schedule_hold.hpp"

namespace ambrelle {

// What the tooltip needs from the engine's live record, read under its lock
// by whoever publishes.
struct TrayFacts {
  ScheduleHold hold;
  // The displays of the engine's display list that accept a colour, in order.
  std::vector<std::string> colour_displays;
  // A version found and not yet installed.
  std::optional<std::string> update_version;
  bool update_downloading = false;
  // The brightness of each display that has one known, when the tooltip
  // tells it; empty: it does not.
  std::vector<std::uint8_t> brightness_percents;
};

// The tooltip's lines, joined with line feeds, in `language` at `now` (Unix
// seconds).
std::string tray_tooltip(const Settings& settings, const TrayFacts& facts, std::int64_t now,
                         Language language);

}  // namespace ambrelle
