// Brings any stored or submitted record into a valid shape. Applied after
// every read and every change.

#include <algorithm>
#include <set>
#include <cmath>
#include <utility>

#include "config/settings.hpp"
#include "support/coordinates.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::config"};

void clamp(Configuration& c) {
  for (Setting* setting : {&c.brightness, &c.contrast, &c.warmth}) {
    for (std::int32_t* offset : {&setting->timing.night_end, &setting->timing.day_start,
                                 &setting->timing.day_end, &setting->timing.night_start}) {
      *offset = std::clamp(*offset, -kMaxTimingOffsetMinutes, kMaxTimingOffsetMinutes);
    }
  }
  // Warmth is left out because its levels are colour temperatures such as 6500, which a percent
  // cap would ruin.
  for (Setting* setting : {&c.brightness, &c.contrast}) {
    setting->day = std::min(setting->day, kMaxPercent);
    setting->night = std::min(setting->night, kMaxPercent);
  }
}

// The band keeps zero inside it; taught points lie in the light range and
// the band, in lux order, spaced apart, no more than the bound.
void clamp(AmbientLightSetting& a) {
  a.lower_points = std::clamp<std::int8_t>(a.lower_points, -kMaxAmbientBandPoints, 0);
  a.upper_points = std::clamp<std::int8_t>(a.upper_points, 0, kMaxAmbientBandPoints);
  for (auto& point : a.points) {
    point.lux = std::clamp(point.lux, kMinAmbientLux, kMaxAmbientLux);
    point.offset_points = std::clamp(point.offset_points, a.lower_points, a.upper_points);
  }
  std::stable_sort(a.points.begin(), a.points.end(),
                   [](const AmbientPoint& x, const AmbientPoint& y) { return x.lux < y.lux; });
  std::vector<AmbientPoint> spaced;
  for (const auto& point : a.points) {
    if (spaced.size() == kMaxAmbientPoints) break;
    if (!spaced.empty() &&
        std::log10(point.lux) - std::log10(spaced.back().lux) < kAmbientPointSpacingDecades) {
      continue;
    }
    spaced.push_back(point);
  }
  a.points = std::move(spaced);
}

// Names the user typed: trimmed, and each program once (the first spelling
// stays); unreadable, empty, overlong names and those beyond the count go.
void clean_exceptions(std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::set<std::string> keys;
  for (auto& name : names) {
    if (kept.size() == kMaxFullscreenExceptions) break;
    if (!is_valid_utf8(name)) continue;
    std::string trimmed(trim_unicode_space(name));
    if (trimmed.size() > kMaxProcessNameBytes) continue;
    std::string key = program_name_key(trimmed);
    if (key.empty() || !keys.insert(key).second) continue;
    kept.push_back(std::move(trimmed));
  }
  names = std::move(kept);
}

}  // namespace

std::string program_name_key(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string key(is_valid_utf8(name) ? trim_unicode_space(name) : name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

void normalize(Settings& s) {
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
  s.level_step = std::clamp(s.level_step, kMinLevelStep, kMaxLevelStep);
  // A key chord runs one action: the first to name it keeps it.
  std::set<KeyChord> taken;
  std::erase_if(s.shortcuts, [&](const auto& entry) { return !taken.insert(entry.second).second; });
  clamp(s.ambient_light);
  clean_exceptions(s.neutral_fullscreen.except);

  if (s.location.mode == LocationSetting::Mode::Manual &&
      !usable_coordinates(s.location.latitude, s.location.longitude)) {
    kLog.warn("discarding out-of-range manual location");
    s.location = LocationSetting{};
  }
}

}  // namespace ambrelle
