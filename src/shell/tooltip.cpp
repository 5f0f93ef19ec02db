/*
 * Builds the tray tooltip from the settings and the engine's facts. The first line is always there
 * and states the schedule; a colour pause and a waiting update each add a line after it.
 */
#include "shell/tooltip.hpp"

#include <cmath>

#include "engine/curves.hpp"
#include "engine/sun_calendar.hpp"
#include "messages/messages.hpp"

namespace ambrelle {
namespace {

bool colour_paused(const Settings& settings, const TrayFacts& facts, std::int64_t now) {
  // Needed before the loop, which would run zero times on an empty list and report a pause.
  if (facts.colour_displays.empty()) return false;
  if (pause_in_force(settings.warmth_pause, now)) return true;
  for (const std::string& id : facts.colour_displays) {
    auto entry = settings.displays.find(id);
    // One display without a pause of its own is enough for false, and a display with no settings
    // entry counts as such. With two displays and one paused, the line is left out.
    if (entry == settings.displays.end() || !pause_in_force(entry->second.warmth_pause, now)) return false;
  }
  return true;
}

std::string first_line(const Settings& settings, const TrayFacts& facts, std::int64_t now,
                       Language language) {
  // The order sets the priority: a disabled schedule hides a manual hold, and a hold hides the
  // place.
  if (!settings.follow_sun) return render(Message::TooltipBrightnessOff, language);
  if (facts.hold.in_force(now))
    return render(Message::TooltipManualHold, language);

  // The place the schedule follows, by the engine's own rule.
  const std::optional<Place> place = coordinates(settings);
  if (!place) return render(Message::TooltipDefaultSun, language);
  if (place->label && !place->label->empty())
    return render(Message::TooltipSunAtPlace, language, *place->label);
  return render(Message::TooltipSun, language);
}

}  // namespace

std::string tray_tooltip(const Settings& settings, const TrayFacts& facts, std::int64_t now,
                         Language language) {
  std::string text = first_line(settings, facts, now, language);
  if (colour_paused(settings, facts, now)) {
    text += '\n';
    text += render(Message::TooltipColourPaused, language);
  }
  // The downloading flag matters only with a version present. A paused colour plus an update gives
  // three lines and no trailing line feed.
  if (facts.update_version) {
    text += '\n';
    text += render(facts.update_downloading ? Message::UpdateDownloading : Message::UpdateReady,
                   language, *facts.update_version);
  }
  return text;
}

}  // namespace ambrelle
