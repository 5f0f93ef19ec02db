#include "shell/tooltip.hpp"

#include <cmath>

#include "engine/curves.hpp"
#include "messages/messages.hpp"
#include "support/coordinates.hpp"

namespace ambrelle {
namespace {

bool colour_paused(const Settings& settings, const TrayFacts& facts, std::int64_t now) {
  if (facts.colour_displays.empty()) return false;
  if (pause_in_force(settings.warmth_pause, now)) return true;
  for (const std::string& id : facts.colour_displays) {
    auto entry = settings.displays.find(id);
    if (entry == settings.displays.end() || !pause_in_force(entry->second.warmth_pause, now)) return false;
  }
  return true;
}

std::string first_line(const Settings& settings, const TrayFacts& facts, std::int64_t now,
                       Language language) {
  if (!settings.follow_sun) return render(Message::TooltipBrightnessOff, language);
  if (facts.hold_active && facts.hold_until > now)
    return render(Message::TooltipManualHold, language);

  const LocationSetting& location = settings.location;
  bool coordinates = false;
  std::optional<std::string> label;
  if (location.mode == LocationSetting::Mode::Manual) {
    coordinates = usable_coordinates(location.latitude, location.longitude);
    label = location.label;
  } else if (location.mode == LocationSetting::Mode::Auto && settings.cached_location) {
    coordinates = usable_coordinates(settings.cached_location->latitude, settings.cached_location->longitude);
    label = settings.cached_location->label;
  }
  if (!coordinates) return render(Message::TooltipDefaultSun, language);
  if (label && !label->empty()) return render(Message::TooltipSunAtPlace, language, *label);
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
  if (facts.update_version) {
    text += '\n';
    text += render(facts.update_downloading ? Message::UpdateDownloading : Message::UpdateReady,
                   language, *facts.update_version);
  }
  return text;
}

}  // namespace ambrelle
