#pragma once
// The user's settings: one record, persisted as settings.json. The JSON shape
// (settings_json.hpp) is also what the document receives in the state snapshot
// and sends back with save_settings.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/shortcuts.hpp"

namespace ambrelle {

// Offsets in minutes from each solar anchor: nightEnd from dawn, dayStart from
// full daylight, dayEnd from the end of full daylight, nightStart from dusk.
struct Timing {
  std::int32_t night_end = 0;
  std::int32_t day_start = 0;
  std::int32_t day_end = 0;
  std::int32_t night_start = 0;
  bool operator==(const Timing&) const = default;
};

// One channel's levels: percent 0..100 for brightness and contrast (stored in
// the file as 8-bit values), kelvin for warmth.
struct Setting {
  std::uint16_t day = 0;
  std::uint16_t night = 0;
  Timing timing;
  bool operator==(const Setting&) const = default;
};

struct Configuration {
  Setting brightness{80, 25, {}};
  Setting contrast{75, 55, {}};
  Setting warmth{6500, 3400, {}};
  bool operator==(const Configuration&) const = default;
};

// Who drives a control. A missing driver (std::nullopt) counts as Sun.
enum class Driver { Sun, System, Nobody };

struct Drivers {
  std::optional<Driver> brightness;
  std::optional<Driver> contrast;
  std::optional<Driver> warmth;
  bool operator==(const Drivers&) const = default;
};

struct WarmthPause {
  enum class Kind { Indefinite, Until };
  Kind kind = Kind::Indefinite;
  std::uint64_t at = 0;  // Unix seconds; meaningful for Kind::Until only
  bool operator==(const WarmthPause&) const = default;
};

struct LocationSetting {
  enum class Mode { Off, Auto, Manual };
  Mode mode = Mode::Off;
  // Degrees, north and east positive; meaningful for Mode::Manual only.
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<std::string> label;
  bool operator==(const LocationSetting&) const = default;
};

struct CachedLocation {
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<std::string> label;
  std::uint64_t resolved_at = 0;  // Unix seconds
  std::string source;
  bool operator==(const CachedLocation&) const = default;
};

struct Updates {
  bool check = true;
  bool install = true;
  bool operator==(const Updates&) const = default;
};

// While a full-screen program is in front (a game, a video, a presentation)
// the screen colour goes neutral, unless the program is named in `except`
// (process names, matched without case and with or without ".exe").
struct NeutralFullscreen {
  bool enabled = false;
  std::vector<std::string> except;  // trimmed, none empty, no two alike, in the user's order
  bool operator==(const NeutralFullscreen&) const = default;
};

// A process or program name as the full-screen rule compares it: the part
// after the last '/' or '\', trimmed, in ASCII lower case, without a final
// ".exe". "C:\Games\Foo.EXE" and "foo" give the same key.
std::string program_name_key(std::string_view name);

enum class LanguageChoice { System, En, Pl };
enum class Theme { System, Light, Dark };

struct DisplaySettings {
  bool managed = true;
  Drivers drivers;
  std::optional<Configuration> configuration;  // nullopt: follows the shared one
  std::optional<std::uint16_t> manual_color;   // kelvin; never 6500
  std::optional<WarmthPause> warmth_pause;
  std::string name;                            // as last seen by the display scan
  std::optional<std::string> custom_name;      // never empty, never padded
  bool operator==(const DisplaySettings&) const = default;
};

// One point of the ambient-light curve that the user taught: at this light
// level (lux) they wanted brightness moved by this many points.
struct AmbientPoint {
  double lux = 0.0;
  std::int8_t offset_points = 0;
  bool operator==(const AmbientPoint&) const = default;
};

// Brightness that follows the room: the light sensor's level moves the
// schedule's brightness within [lower, upper] points along a curve in
// log-lux; `learn` lets manual changes teach the curve (`points`).
struct AmbientLightSetting {
  bool enabled = false;
  bool learn = true;
  std::int8_t lower_points = -30;
  std::int8_t upper_points = 20;
  std::vector<AmbientPoint> points;  // by lux, ascending; at most kMaxAmbientPoints
  bool operator==(const AmbientLightSetting&) const = default;
};

struct Settings {
  bool follow_sun = true;
  Configuration configuration;
  std::optional<WarmthPause> warmth_pause;
  LocationSetting location;
  std::optional<CachedLocation> cached_location;
  std::uint32_t transition_seconds = 30;
  std::uint32_t manual_override_minutes = 120;
  bool start_at_login = false;
  Updates updates;
  LanguageChoice language = LanguageChoice::System;
  Theme theme = Theme::System;
  std::map<std::string, DisplaySettings> displays;  // keyed by DisplayId, byte order
  bool color_applied = false;
  std::set<std::string> silenced_color_apps;
  // The points one step of the mouse wheel over the tray icon moves every
  // display's brightness by; and whether the wheel does so at all.
  std::uint8_t level_step = 5;
  bool tray_wheel = true;
  // Global keyboard shortcuts; an action without an entry has none. No two
  // actions share a key chord.
  std::map<ShortcutAction, KeyChord> shortcuts;
  AmbientLightSetting ambient_light;
  NeutralFullscreen neutral_fullscreen;
  bool operator==(const Settings&) const = default;
};

inline constexpr std::uint32_t kMaxTransitionSeconds = 3600;
inline constexpr std::uint32_t kMinManualOverrideMinutes = 1;
inline constexpr std::uint32_t kMaxManualOverrideMinutes = 1440;
inline constexpr std::int32_t kMaxTimingOffsetMinutes = 240;
inline constexpr std::uint16_t kMaxPercent = 100;
inline constexpr std::uint16_t kNeutralKelvin = 6500;
inline constexpr std::uint8_t kMinLevelStep = 1;
inline constexpr std::uint8_t kMaxLevelStep = 25;
// The ambient band's ends: lower in -kMaxAmbientPoints..0, upper in 0..this.
inline constexpr std::int8_t kMaxAmbientBandPoints = 50;
inline constexpr std::size_t kMaxAmbientPoints = 8;
// Taught points lie within this light range (a moonless night to full sun).
inline constexpr double kMinAmbientLux = 0.1;
inline constexpr double kMaxAmbientLux = 100000.0;
// Two taught points are at least this far apart in log10(lux); a lesson
// closer than this to a point moves that point.
inline constexpr double kAmbientPointSpacingDecades = 0.25;
// Bounds of the programs kept from neutral colour: longer names and names
// beyond the count are dropped.
inline constexpr std::size_t kMaxFullscreenExceptions = 64;
inline constexpr std::size_t kMaxProcessNameBytes = 260;

// Brings any record read from anywhere into a valid shape.
void normalize(Settings& settings);

}  // namespace ambrelle
