// The layouts earlier versions wrote, carried into the current one.

#include "config/settings_legacy.hpp"

namespace ambrelle {
namespace {

// The old layout had one offset per sun event, so each fills two fields: -30 and 45 become {-30,
// -30, 45, 45}.
Timing legacy_timing(std::int32_t sunrise_offset, std::int32_t sunset_offset) {
  return {sunrise_offset, sunrise_offset, sunset_offset, sunset_offset};
}

// Without old colour keys, warmth becomes 6500 by day and 3400 by night.
Setting warmth_from(const std::optional<legacy::ColorLevels>& color, Timing timing) {
  legacy::ColorLevels levels = color.value_or(legacy::ColorLevels{});
  return {levels.day, levels.night, timing};
}

Configuration from_schedule(const legacy::Schedule& s, const std::optional<legacy::ColorLevels>& color) {
  Timing t = legacy_timing(s.sunrise_offset_minutes, s.sunset_offset_minutes);
  return {{s.brightness.day, s.brightness.night, t},
          {s.contrast.day, s.contrast.night, t},
          warmth_from(color, t)};
}

}  // namespace

void migrate_legacy(Settings& s, const LegacyKeys& keys) {
  const legacy::TopKeys& old = keys.top;
  // One branch at most runs: either curve wins over a schedule, and a schedule over bare colour
  // levels.
  if (old.curve || old.contrast_curve) {
    Timing t = old.curve ? legacy_timing(old.curve->sunrise_offset_minutes, old.curve->sunset_offset_minutes)
                         : Timing{};
    Configuration defaults;
    s.configuration = {
        old.curve ? Setting{old.curve->day, old.curve->night, t}
                  : Setting{defaults.brightness.day, defaults.brightness.night, t},
        old.contrast_curve ? Setting{old.contrast_curve->day, old.contrast_curve->night, t}
                           : Setting{defaults.contrast.day, defaults.contrast.night, t},
        warmth_from(old.color, t)};
  } else if (old.schedule) {
    s.configuration = from_schedule(*old.schedule, old.color);
  } else if (old.color) {
    // Only the levels change; the warmth timing stays as read.
    s.configuration.warmth.day = old.color->day;
    s.configuration.warmth.night = old.color->night;
  }

  // The shared configuration must be migrated by now, since a display may start from it.
  for (auto& [id, display] : s.displays) {
    const auto found = keys.displays.find(id);
    if (found != keys.displays.end()) {
      const legacy::DisplayKeys& own_keys = found->second;
      if (own_keys.schedule) display.configuration = from_schedule(*own_keys.schedule, old.color);
      // Single levels go over the display's own configuration or else a copy of the shared one:
      // shared brightness 80/40 with an old day of 60 gives 60/40.
      if (own_keys.day || own_keys.night) {
        Configuration own = display.configuration.value_or(s.configuration);
        if (own_keys.day) own.brightness.day = *own_keys.day;
        if (own_keys.night) own.brightness.night = *own_keys.night;
        display.configuration = own;
      }
    }
    // Reaches displays without old keys too; a display's own manual colour wins.
    if (old.manual_color && !display.manual_color) display.manual_color = old.manual_color;
  }
}

}  // namespace ambrelle
