/*
 * Builds the tooltip from top to bottom: one schedule line that is always present, then
 * brightness, paused colour and update lines, each added only when its facts call for it. Every
 * optional line brings its own leading line feed, so the text never ends in an empty line. Nothing
 * is stored between calls; the result depends only on the arguments.
 */
#include "shell/tooltip.hpp"

#include <algorithm>
#include <cmath>

#include "engine/curves.hpp"
#include "engine/sun_calendar.hpp"
#include "messages/messages.hpp"

namespace ambrelle {
namespace {

// True when the general pause is in force or when every colour display is paused by itself. With
// two displays of which one is paused, the answer is false; a display without a settings entry
// counts as not paused. The empty check comes first because the loop would otherwise report a
// pause for no displays at all.
bool colour_paused(const Settings& settings, const TrayFacts& facts, std::int64_t now) {
  if (facts.colour_displays.empty()) return false;
  if (pause_in_force(settings.warmth_pause, now)) return true;
  for (const std::string& id : facts.colour_displays) {
    auto entry = settings.displays.find(id);
    if (entry == settings.displays.end() || !pause_in_force(entry->second.warmth_pause, now)) return false;
  }
  return true;
}

// The order is the precedence: a schedule that is switched off hides a manual hold, and a hold
// hides the place.
std::string first_line(const Settings& settings, const TrayFacts& facts, std::int64_t now,
                       Language language) {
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

// One level, or the range of several that differ: "60", "40\u201360".
std::string brightness_line(const std::vector<std::uint8_t>& percents, Language language) {
  // Both iterators are dereferenced, so percents must not be empty; tray_tooltip checks that
  // before calling.
  const auto [low, high] = std::minmax_element(percents.begin(), percents.end());
  std::string levels = std::to_string(*low);
  if (*high != *low) levels += "\u2013" + std::to_string(*high);
  return render(Message::TooltipBrightness, language, levels);
}

}  // namespace

std::string tray_tooltip(const Settings& settings, const TrayFacts& facts, std::int64_t now,
                         Language language) {
  std::string text = first_line(settings, facts, now, language);
  if (!facts.brightness_percents.empty()) {
    text += '\n';
    text += brightness_line(facts.brightness_percents, language);
  }
  if (colour_paused(settings, facts, now)) {
    text += '\n';
    text += render(Message::TooltipColourPaused, language);
  }
  if (facts.update_version) {
    text += '\n';
    text += render(facts.update_downloading ? Message::UpdateDownloading : Message::UpdateReady,
                   language, *facts.update_version);
  }
  return text;
}

}  // namespace ambrelle
