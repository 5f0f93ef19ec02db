#pragma once
// Day curves: the level the schedule wants for a display's brightness,
// contrast and colour at an instant, and whether the schedule is in charge of
// that control at all. Pure functions of the settings, the sun calendar and
// the instant; nothing is stored.
//
// A curve is laid on boundaries: each day's four anchors, each moved by the
// channel's minute offset, carry a side (day or night level). Between two
// boundaries of different sides the level follows a smoothstep; between two
// of the same side it holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/settings.hpp"
#include "engine/instant.hpp"
#include "engine/sun_calendar.hpp"
#include "foreground/foreground.hpp"

namespace ambrelle {

// A control the schedule drives on a display; also the channel of its levels.
enum class Channel { Brightness, Contrast, Warmth };

inline constexpr std::uint16_t kWarmestKelvin = 1200;
inline constexpr std::uint16_t kCoolestKelvin = 10000;

struct Boundary {
  enum class Side { Day, Night };
  Instant at = 0;
  Side side = Side::Night;
  bool operator==(const Boundary&) const = default;
};

// The boundaries of yesterday, today and tomorrow of a calendar, in time
// order (boundaries at the same instant keep the order they were made in).
struct Boundaries {
  static constexpr std::size_t kCapacity = 12;  // four for each of three days
  std::array<Boundary, kCapacity> items{};
  std::size_t count = 0;

  const Boundary* begin() const { return items.data(); }
  const Boundary* end() const { return items.data() + count; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const Boundary& operator[](std::size_t i) const { return items[i]; }
};

// Normal days give dawn + nightEnd (night), dayFrom + dayStart (day), dayTo +
// dayEnd (day) and dusk + nightStart (night), minus any that fall inside a
// polar day's span (ends included); polar days give two boundaries of their
// side at their midnights.
Boundaries boundaries(const SunCalendar& calendar, const Timing& timing);

// The level of a channel at `now`. Levels reached at a boundary or held
// between two are returned as stored (percent capped at 100); interpolated
// percent is rounded half away from zero; interpolated kelvin is computed in
// mired, rounded and kept within 1200..10000 (6500 when a level is 0 K).
std::uint8_t percent_at(const Setting& setting, const SunCalendar& calendar, Instant now);
std::uint16_t kelvin_at(const Setting& setting, const SunCalendar& calendar, Instant now);

// The display's own configuration when it has one, otherwise the shared one.
const Setting& effective_setting(const Settings& settings, const std::string& id, Channel channel);

// Nobody for an unmanaged display, else the display's driver for the control,
// else Sun (also for a display the settings do not know).
Driver effective_driver(const Settings& settings, const std::string& id, Channel channel);

// The scheduled percent of brightness or contrast when the sun drives it
// (followSun on and driver Sun); nothing otherwise, and always for Warmth.
std::optional<std::uint8_t> tracked(const Settings& settings, const SunCalendar& calendar,
                                    const std::string& id, Channel channel, Instant now);

// followSun is on and the warmth levels are not both neutral.
bool warmth_scheduled(const Settings& settings, const std::string& id);

// Whether `pause` is in force at `now`: open, or ending after now (an end
// time beyond the range of Instant is still ahead; any stored end is ahead of
// a negative now). The one rule every module asks.
bool pause_in_force(const std::optional<WarmthPause>& pause, Instant now);

// The colour pause in force: the shared one if it is indefinite or lasts
// beyond now, else the display's own on the same test, else nothing. A pause
// that has run out stays in the settings and simply counts as none.
std::optional<WarmthPause> effective_pause(const Settings& settings, const std::string& id,
                                           Instant now);

// The schedule sets this display's colour: warmth scheduled, driven by the
// sun and not paused.
bool colour_scheduled(const Settings& settings, const std::string& id, Instant now);

struct ColourTarget {
  std::uint16_t kelvin = kNeutralKelvin;
  bool gradual = false;  // approached step by step (the schedule) rather than set
  bool operator==(const ColourTarget&) const = default;
};

// The program for whose full-screen window the colour is kept neutral: the
// one in front, when the setting is on, its window fills its screen and its
// name is none of the exceptions (compared by program_name_key). A program
// the system does not name is never an exception: it gives an empty name.
std::optional<std::string> neutral_for(const NeutralFullscreen& setting, const Foreground& front);

// The colour a display should show. `current_kelvin` is the colour last
// applied (nothing: neutral); `schedule_held` says the schedule is on hold
// after a manual change; `fullscreen` that a full-screen program is in front
// (neutral_for). A pause wins, then the full-screen program (neutral, approached
// step by step), then the hold, then the schedule, then the display's manual
// colour, then neutral.
ColourTarget colour_target(const Settings& settings, const SunCalendar& calendar,
                           const std::string& id, Instant now, bool schedule_held,
                           std::optional<std::uint16_t> current_kelvin, bool fullscreen = false);

}  // namespace ambrelle
