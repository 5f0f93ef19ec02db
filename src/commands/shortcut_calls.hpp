#pragma once
// What a global shortcut does, as the commands it runs: the same commands
// the document calls, so that a key press and a click have one effect.

#include <string>
#include <vector>

#include "config/settings.hpp"
#include "state/engine_status.hpp"

namespace ambrelle {

struct CommandCall {
  std::string command;
  std::string args;  // JSON object
  bool operator==(const CommandCall&) const = default;
};

// The commands that carry out `action` now, from the settings and the
// engine's record as they are (read under their locks by the caller):
//   brighter, darker   step_levels of brightness by one levelStep;
//   warmer, cooler     set_color_temperature on each display that takes a
//                      colour, kShortcutMiredStep from its own colour (none
//                      for a display already at the end of the range);
//   pauseColorHour     pause_warmth for 60 minutes, every display;
//   toggleFollowSun    set_follow_sun to the other value.
std::vector<CommandCall> shortcut_calls(ShortcutAction action, const Settings& settings,
                                        const EngineStatus& status);

}  // namespace ambrelle
