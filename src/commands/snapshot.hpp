#pragma once
// StateSnapshot: everything the document shows, gathered at one instant.
// derive_snapshot() runs while the settings and engine-status locks are held
// (settings first); snapshot_json() runs after both are released.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/language.hpp"
#include "config/settings.hpp"
#include "state/ambient_light.hpp"
#include "state/engine_status.hpp"
#include "engine/instant.hpp"
#include "engine/sun_calendar.hpp"

namespace ambrelle {

struct MetricStatus {
  bool supported = false;
  std::optional<std::uint8_t> value;
  std::uint8_t scheduled = 0;
  bool tracked = false;
  Driver driver = Driver::Sun;
  bool system_driven = false;
  bool moved_elsewhere = false;
};

struct WarmthStatus {
  bool supported = false;
  std::uint16_t kelvin = kNeutralKelvin;
  std::uint16_t scheduled = kNeutralKelvin;
  bool tracked = false;
  Driver driver = Driver::Sun;
  bool refused = false;
  bool paused = false;
  std::optional<Instant> paused_until;
  // HDR is on for it, so colour is unavailable there (and `supported` is false).
  bool hdr = false;
};

struct DisplayStatus {
  std::string id;
  std::string name;
  std::string hardware_name;
  hw_display::ControlKind control = hw_display::ControlKind::Unsupported;
  bool controllable = false;
  MetricStatus brightness;
  MetricStatus contrast;
  WarmthStatus warmth;
  bool managed = true;
};

struct ColorStatus {
  bool supported = false;
  bool contended = false;
  std::vector<std::string> rivals;
  bool silenced = false;
  // The colour is kept neutral because a full-screen program is in front;
  // its name, when the system gave one.
  bool fullscreen = false;
  std::optional<std::string> fullscreen_app;
};

// A global shortcut as the settings window shows it: none set, set and not
// yet bound, or what the desktop made of it.
enum class ShortcutReport { Unbound, Pending, Bound, HeldElsewhere, Unsupported };

struct StateSnapshot {
  Settings settings;
  bool scanned = false;
  std::vector<DisplayStatus> displays;
  ColorStatus color;
  std::optional<SunStatus> sun;
  std::optional<Place> coordinates;
  std::optional<std::string> location_label;
  std::optional<std::string> location_source;
  std::optional<Instant> override_until;
  bool override_active = false;
  Language locale = Language::English;
  Language system_locale = Language::English;
  UpdateStatus updates;
  Instant now = 0;
  std::map<ShortcutAction, ShortcutReport> shortcuts;  // every action
  AmbientStatus ambient;
};

// How long a control counts as moved by something else after it was seen.
inline constexpr std::int64_t kMovedElsewhereSeconds = 120;

// `contended` is the colour guard's flag; `system_locale` what "system" means
// here; `ambient` the room's light, whose offset moves scheduled brightness.
StateSnapshot derive_snapshot(const Settings& settings, const EngineStatus& status, Instant now,
                              bool contended, Language system_locale,
                              const AmbientStatus& ambient = {});

std::string snapshot_json(const StateSnapshot& snapshot);

}  // namespace ambrelle
