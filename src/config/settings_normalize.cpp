// Brings any stored or submitted record into a valid shape, migrating the
// layouts earlier versions wrote. Applied after every read and every change.

#include <algorithm>
#include <utility>

#include "config/settings.hpp"
#include "support/coordinates.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::config"};

Timing legacy_timing(std::int32_t sunrise_offset, std::int32_t sunset_offset) {
  return {sunrise_offset, sunrise_offset, sunset_offset, sunset_offset};
}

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

void migrate_top_level(Settings& s) {
  legacy::TopKeys old = std::exchange(s.legacy, {});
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
    s.configuration.warmth.day = old.color->day;
    s.configuration.warmth.night = old.color->night;
  }

  for (auto& [id, display] : s.displays) {
    legacy::DisplayKeys keys = std::exchange(display.legacy, {});
    if (keys.schedule) display.configuration = from_schedule(*keys.schedule, old.color);
    if (keys.day || keys.night) {
      Configuration own = display.configuration.value_or(s.configuration);
      if (keys.day) own.brightness.day = *keys.day;
      if (keys.night) own.brightness.night = *keys.night;
      display.configuration = own;
    }
    if (old.manual_color && !display.manual_color) display.manual_color = old.manual_color;
  }
}

void clamp(Configuration& c) {
  for (Setting* setting : {&c.brightness, &c.contrast, &c.warmth}) {
    for (std::int32_t* offset : {&setting->timing.night_end, &setting->timing.day_start,
                                 &setting->timing.day_end, &setting->timing.night_start}) {
      *offset = std::clamp(*offset, -kMaxTimingOffsetMinutes, kMaxTimingOffsetMinutes);
    }
  }
  for (Setting* setting : {&c.brightness, &c.contrast}) {
    setting->day = std::min(setting->day, kMaxPercent);
    setting->night = std::min(setting->night, kMaxPercent);
  }
}

}  // namespace

void normalize(Settings& s) {
  migrate_top_level(s);

  // Displays once named by their GDI device name ("\\.\DISPLAY1") cannot be matched any more.
  std::erase_if(s.displays, [](const auto& entry) { return entry.first.starts_with("\\\\.\\"); });

  clamp(s.configuration);
  for (auto& [id, display] : s.displays) {
    if (display.configuration) clamp(*display.configuration);
    if (display.manual_color == kNeutralKelvin) display.manual_color.reset();
    if (display.custom_name) {
      std::string_view trimmed = is_valid_utf8(*display.custom_name)
                                     ? trim_unicode_space(*display.custom_name)
                                     : std::string_view(*display.custom_name);
      if (trimmed.empty()) {
        display.custom_name.reset();
      } else {
        display.custom_name = std::string(trimmed);
      }
    }
  }

  s.transition_seconds = std::min(s.transition_seconds, kMaxTransitionSeconds);
  s.manual_override_minutes =
      std::clamp(s.manual_override_minutes, kMinManualOverrideMinutes, kMaxManualOverrideMinutes);

  if (s.location.mode == LocationSetting::Mode::Manual &&
      !usable_coordinates(s.location.latitude, s.location.longitude)) {
    kLog.warn("discarding out-of-range manual location");
    s.location = LocationSetting{};
  }
}

}  // namespace ambrelle
