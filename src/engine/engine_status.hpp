#pragma once
// The engine's live record, shared with commands and the snapshot under its
// own lock in AppState (taken after the settings lock when both are needed).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/instant.hpp"
#include "hw_color/color_backend.hpp"
#include "hw_display/display.hpp"

namespace ambrelle {

using hw_display::DisplayId;
using hw_display::Metric;

// While active and not yet expired, the engine leaves brightness and contrast
// where the user put them.
struct ScheduleHold {
  bool active = false;
  Instant until = 0;
  bool in_force(Instant now) const { return active && now < until; }
  bool operator==(const ScheduleHold&) const = default;
};

// What the updater is doing and what it found. The stage is also the lock
// on the update machinery: a check or an install runs exactly while the
// stage is not Idle.
struct UpdateStatus {
  enum class Stage { Idle, Checking, Downloading, Installing };
  Stage stage = Stage::Idle;
  std::optional<std::string> available;  // a version found and not installed
  std::optional<std::string> notes;
  std::optional<std::uint8_t> progress;  // percent, while downloading
  std::optional<Instant> last_checked;
  std::optional<std::string> error;
  bool operator==(const UpdateStatus&) const = default;
};

using LevelKey = std::pair<DisplayId, Metric>;

struct EngineStatus {
  ScheduleHold hold;
  UpdateStatus updates;
  std::vector<hw_display::DisplayInfo> displays;     // last display scan, in scan order
  std::vector<hw_color::ColorDisplay> color_displays;  // last colour scan
  std::map<LevelKey, std::uint8_t> levels;  // last written or read; missing = unknown
  std::map<LevelKey, Instant> moved;        // when something else last changed a control
  std::map<DisplayId, std::uint16_t> manual_colours;  // applied colour; missing = 6500 K
  std::set<DisplayId> refused;              // refused the last colour written
  std::vector<std::string> rivals;          // other colour programs found running
  bool scanned = false;                     // the first display scan has finished
};

}  // namespace ambrelle
