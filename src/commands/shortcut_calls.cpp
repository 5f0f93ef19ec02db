/*
 * Turns one shortcut press into a list of named commands with JSON text arguments, and runs none
 * of them itself. The result depends only on the settings and engine status passed in, so the
 * toggle and the colour steps start from whatever those records hold at the time of the call.
 */
#include "commands/shortcut_calls.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/curves.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::json;

// One step warmer (`warmer`) or cooler in mired, rounded to whole kelvin,
// within the range the schedule and the commands produce.
std::uint16_t stepped_kelvin(std::uint16_t kelvin, bool warmer) {
  const double mired = 1e6 / kelvin + (warmer ? kShortcutMiredStep : -kShortcutMiredStep);
  // Adding mired lowers kelvin: 6500 K is about 154 mired, and a larger figure is warmer. A cooler
  // step past zero mired would give a negative kelvin and clamp to the warm end, so it is sent to
  // the coolest end instead.
  const double next = mired <= 0 ? kCoolestKelvin : std::round(1e6 / mired);
  return static_cast<std::uint16_t>(std::clamp<double>(next, kWarmestKelvin, kCoolestKelvin));
}

}  // namespace

std::vector<CommandCall> shortcut_calls(ShortcutAction action, const Settings& settings,
                                        const EngineStatus& status) {
  switch (action) {
    case ShortcutAction::Brighter:
    case ShortcutAction::Darker: {
      const int steps = action == ShortcutAction::Brighter ? 1 : -1;
      return {{"step_levels", json{{"metric", "brightness"}, {"steps", steps}}.dump()}};
    }
    case ShortcutAction::Warmer:
    case ShortcutAction::Cooler: {
      std::vector<CommandCall> calls;
      for (const auto& id : status.accepting_colour()) {
        // A display with no recorded colour steps from neutral, 6500 K.
        const std::uint16_t now = status.colour(id).value_or(kNeutralKelvin);
        const std::uint16_t next = stepped_kelvin(now, action == ShortcutAction::Warmer);
        // Compared after rounding and clamping, so a step that changes nothing sends no command;
        // the whole list may be empty.
        if (next == now) continue;
        calls.push_back({"set_color_temperature", json{{"kelvin", next}, {"id", id}}.dump()});
      }
      return calls;
    }
    case ShortcutAction::PauseColorHour:
      return {{"pause_warmth", R"({"until":{"kind":"minutes","minutes":60}})"}};
    case ShortcutAction::ToggleFollowSun:
      return {{"set_follow_sun", json{{"enabled", !settings.follow_sun}}.dump()}};
  }
  return {};
}

}  // namespace ambrelle
