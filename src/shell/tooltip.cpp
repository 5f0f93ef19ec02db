#include "shell/tooltip.hpp"

#include <cmath>

#include "shell/messages.hpp"

namespace ambrelle {
namespace {

bool usable(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 &&
         latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

// A pause applies while it is open or its end lies after `now`.
bool applies(const std::optional<WarmthPause>& pause, std::int64_t now) {
  if (!pause) return false;
  if (pause->kind == WarmthPause::Kind::Indefinite) return true;
  return now < 0 || pause->at > static_cast<std::uint64_t>(now);
}

bool colour_paused(const Settings& settings, const TrayFacts& facts, std::int64_t now) {
  if (facts.colour_displays.empty()) return false;
  if (applies(settings.warmth_pause, now)) return true;
  for (const std::string& id : facts.colour_displays) {
    auto entry = settings.displays.find(id);
    if (entry == settings.displays.end() || !applies(entry->second.warmth_pause, now)) return false;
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
    coordinates = usable(location.latitude, location.longitude);
    label = location.label;
  } else if (location.mode == LocationSetting::Mode::Auto && settings.cached_location) {
    coordinates = usable(settings.cached_location->latitude, settings.cached_location->longitude);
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
