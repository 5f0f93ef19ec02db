/*
 * Builds the state that the document shows, in two stages. derive_snapshot copies what it needs
 * out of the settings and the engine status into a StateSnapshot, working out per display what is
 * scheduled, tracked, paused or moved by something else, all for the same `now`. snapshot_json
 * then turns that record into text, reading nothing but the snapshot and constants, which is why
 * it can run without the locks. A new value therefore needs a field in the record, a line that
 * fills it in the first stage and a key in the second.
 */
#include "commands/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "config/enum_names.hpp"
#include "config/settings_json.hpp"
#include "engine/ambient.hpp"
#include "engine/curves.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

using json = nlohmann::ordered_json;
using hw_display::Metric;

// Enough for a smooth line across the six decades of the light chart.
constexpr std::size_t kAmbientCurveSamples = 37;

// Fills one control's record whether or not the display supports it: `scheduled` and `driver` are
// set either way, and `value` stays empty when the engine has no level for it. `tracked` is the
// narrower claim, needing support, follow_sun and the sun as driver all at once.
MetricStatus metric_status(const Settings& s, const EngineStatus& status, const SunCalendar& calendar,
                           const hw_display::DisplayInfo& display, Metric metric, Channel channel,
                           Instant now) {
  MetricStatus m;
  const auto& supported = display.metrics;
  m.supported = std::find(supported.begin(), supported.end(), metric) != supported.end();
  m.value = status.level({display.id, metric});
  m.scheduled = percent_at(effective_setting(s, display.id, channel), calendar, now);
  m.driver = effective_driver(s, display.id, channel);
  m.tracked = m.supported && s.follow_sun && m.driver == Driver::Sun;
  const auto& system = display.system_metrics;
  m.system_driven = std::find(system.begin(), system.end(), metric) != system.end();
  if (auto moved = status.moved().find({display.id, metric}); moved != status.moved().end()) {
    // The comparison is strict: a difference of 119 seconds still counts as moved, 120 no longer
    // does.
    m.moved_elsewhere = seconds_between(now, moved->second) < kMovedElsewhereSeconds;
  }
  return m;
}

// A display missing from color_displays() gives false, the same answer as one listed there that
// takes no colour.
bool accepts_color(const EngineStatus& status, const std::string& id) {
  return std::any_of(status.color_displays().begin(), status.color_displays().end(),
                     [&](const auto& d) { return d.id == id && d.accepts_color; });
}

bool shows_hdr(const EngineStatus& status, const std::string& id) {
  return std::any_of(status.color_displays().begin(), status.color_displays().end(),
                     [&](const auto& d) { return d.id == id && d.hdr; });
}

// Joins the scanned display with its settings entry, if it has one. Without an entry the display
// keeps the defaults: it counts as managed and goes by its hardware name.
DisplayStatus display_status(const Settings& s, const EngineStatus& status,
                             const SunCalendar& calendar, const hw_display::DisplayInfo& display,
                             Instant now) {
  DisplayStatus d;
  d.id = display.id;
  d.hardware_name = display.name;
  d.name = display.name;
  auto entry = s.displays.find(display.id);
  if (entry != s.displays.end()) {
    d.managed = entry->second.managed;
    // Validity is checked before trimming, so trim_unicode_space only gets well-formed UTF-8. A
    // custom name that is malformed or all spaces leaves the hardware name in place.
    if (const auto& custom = entry->second.custom_name; custom && is_valid_utf8(*custom)) {
      auto trimmed = trim_unicode_space(*custom);
      if (!trimmed.empty()) d.name = std::string(trimmed);
    }
  }
  d.control = display.control;
  d.controllable = !display.metrics.empty();
  d.brightness = metric_status(s, status, calendar, display, Metric::Brightness, Channel::Brightness, now);
  d.contrast = metric_status(s, status, calendar, display, Metric::Contrast, Channel::Contrast, now);

  WarmthStatus& w = d.warmth;
  w.supported = accepts_color(status, display.id);
  // With no recorded colour the field keeps its own default, kNeutralKelvin.
  w.kelvin = status.colour(display.id).value_or(w.kelvin);
  w.scheduled = kelvin_at(effective_setting(s, display.id, Channel::Warmth), calendar, now);
  w.driver = effective_driver(s, display.id, Channel::Warmth);
  auto pause = effective_pause(s, display.id, now);
  w.paused = pause.has_value();
  // Only a pause with an end sets paused_until; an indefinite one shows as paused with no time.
  // The stored end is an unsigned 64-bit number that may exceed what Instant holds, so it is
  // capped before the cast, which could otherwise turn a huge value into a wrong time.
  if (pause && pause->kind == WarmthPause::Kind::Until) {
    w.paused_until = static_cast<Instant>(
        std::min(pause->at, static_cast<std::uint64_t>(std::numeric_limits<Instant>::max())));
  }
  // Unlike brightness and contrast, warmth asks warmth_scheduled() rather than follow_sun
  // directly, and a pause in force also ends tracking.
  w.tracked = w.supported && warmth_scheduled(s, display.id) && w.driver == Driver::Sun && !w.paused;
  w.refused = status.refused(display.id);
  w.hdr = shows_hdr(status, display.id);
  return d;
}

const char* language_code(Language l) { return l == Language::Polish ? "pl" : "en"; }

// Idle leaves the switch for the shared return, so a value outside the enum also reads as "idle".
const char* stage_name(UpdateStatus::Stage stage) {
  switch (stage) {
    case UpdateStatus::Stage::Checking: return "checking";
    case UpdateStatus::Stage::Downloading: return "downloading";
    case UpdateStatus::Stage::Installing: return "installing";
    case UpdateStatus::Stage::Idle: break;
  }
  return "idle";
}

// An empty optional becomes null rather than a missing key, so the object has the same keys in
// every snapshot.
template <typename T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// JSON has no form for NaN or infinity, so both are written as null.
json number_json(double d) { return std::isfinite(d) ? json(d) : json(nullptr); }

json metric_json(const MetricStatus& m) {
  json j = json::object();
  j["supported"] = m.supported;
  j["value"] = optional_json(m.value);
  j["scheduled"] = m.scheduled;
  j["tracked"] = m.tracked;
  j["driver"] = std::string(name_of(kDriverNames, m.driver));
  j["systemDriven"] = m.system_driven;
  j["movedElsewhere"] = m.moved_elsewhere;
  return j;
}

json display_json(const DisplayStatus& d) {
  json j = json::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["hardwareName"] = d.hardware_name;
  j["control"] = std::string(hw_display::control_kind_name(d.control));
  j["controllable"] = d.controllable;
  j["brightness"] = metric_json(d.brightness);
  j["contrast"] = metric_json(d.contrast);
  json w = json::object();
  w["supported"] = d.warmth.supported;
  w["kelvin"] = d.warmth.kelvin;
  w["scheduled"] = d.warmth.scheduled;
  w["tracked"] = d.warmth.tracked;
  w["driver"] = std::string(name_of(kDriverNames, d.warmth.driver));
  w["refused"] = d.warmth.refused;
  w["paused"] = d.warmth.paused;
  w["pausedUntil"] = optional_json(d.warmth.paused_until);
  w["hdr"] = d.warmth.hdr;
  j["warmth"] = std::move(w);
  // Written from the same field as warmth.supported, so the two keys cannot disagree.
  j["acceptsColor"] = d.warmth.supported;
  j["managed"] = d.managed;
  return j;
}

// Without a sun status the whole value is null, not an object of nulls. Inside the object, a null
// `polar` means neither polar day nor polar night.
json sun_json(const std::optional<SunStatus>& sun) {
  if (!sun) return nullptr;
  json j = json::object();
  j["elevation"] = number_json(sun->elevation_deg);
  j["sunrise"] = optional_json(sun->sunrise);
  j["sunset"] = optional_json(sun->sunset);
  j["dawn"] = optional_json(sun->dawn);
  j["dusk"] = optional_json(sun->dusk);
  j["solarNoon"] = sun->solar_noon;
  switch (sun->polar) {
    case Polar::Day: j["polar"] = "day"; break;
    case Polar::Night: j["polar"] = "night"; break;
    case Polar::None: j["polar"] = nullptr; break;
  }
  j["nextSunrise"] = optional_json(sun->next_sunrise);
  j["nextSunset"] = optional_json(sun->next_sunset);
  return j;
}

// Translates only what the engine recorded for a binding. Pending and Unbound have no counterpart
// here, because derive_snapshot decides them by comparing the settings with that record.
ShortcutReport shortcut_report(ShortcutState state) {
  switch (state) {
    case ShortcutState::Bound: return ShortcutReport::Bound;
    case ShortcutState::HeldElsewhere: return ShortcutReport::HeldElsewhere;
    case ShortcutState::Unsupported: break;
  }
  return ShortcutReport::Unsupported;
}

const char* shortcut_report_name(ShortcutReport report) {
  switch (report) {
    case ShortcutReport::Pending: return "pending";
    case ShortcutReport::Bound: return "bound";
    case ShortcutReport::HeldElsewhere: return "heldElsewhere";
    case ShortcutReport::Unsupported: return "unsupported";
    case ShortcutReport::Unbound: break;
  }
  return "unbound";
}

}  // namespace

// Some steps depend on earlier ones: the full-screen check reads color.supported, and `contended`
// needs the finished pass over the rivals.
StateSnapshot derive_snapshot(const Settings& settings, const EngineStatus& status, Instant now,
                              bool contended, Language system_locale,
                              const AmbientStatus& ambient) {
  StateSnapshot snap;
  snap.settings = settings;
  snap.now = now;
  snap.scanned = status.scanned();
  snap.ambient = ambient;

  // Computed once and shared, so the schedules of all displays rest on the same calendar.
  SunCalendar calendar = sun_calendar(settings, now);
  for (const auto& display : status.displays()) {
    snap.displays.push_back(display_status(settings, status, calendar, display, now));
    // What the engine glides brightness to: the schedule moved by the room.
    auto& scheduled = snap.displays.back().brightness.scheduled;
    // Added as int and clamped before narrowing: 25 with an offset of -30 gives -5 and shows 0,
    // where a bare cast to 8 bits would give 251. At the other end, 80 with 30 gives 110 and shows
    // 100. Contrast and warmth are not moved by the room.
    scheduled =
        static_cast<std::uint8_t>(std::clamp(int{scheduled} + ambient.offset_points, 0, 100));
  }

  snap.color.supported = std::any_of(status.color_displays().begin(), status.color_displays().end(),
                                     [](const auto& d) { return d.accepts_color; });
  for (const auto& name : status.rivals()) {
    // A silenced program is left out of the rivals list, but others found beside it are still
    // listed.
    if (settings.silenced_color_apps.count(name) > 0) {
      snap.color.silenced = true;
    } else {
      snap.color.rivals.push_back(name);
    }
  }
  // Has to follow the loop, since a single silenced program among the rivals is enough to clear
  // the flag.
  snap.color.contended = contended && !snap.color.silenced;
  // Two kinds of empty are told apart here: no value means the colour is not held neutral for a
  // program, while an empty string means it is, but the name is unknown. In the second case
  // `fullscreen` is set and fullscreen_app stays empty.
  if (auto program = neutral_for(settings.neutral_fullscreen, status.foreground());
      program && snap.color.supported) {
    snap.color.fullscreen = true;
    if (!program->empty()) snap.color.fullscreen_app = std::move(*program);
  }

  snap.coordinates = coordinates(settings);
  if (snap.coordinates) snap.sun = sun_status(settings, now);
  // A manual location shows its own label even when that is absent; the cached label is not used
  // in its place.
  if (settings.location.mode == LocationSetting::Mode::Manual) {
    snap.location_label = settings.location.label;
  } else if (settings.cached_location) {
    snap.location_label = settings.cached_location->label;
  }
  if (settings.cached_location) snap.location_source = settings.cached_location->source;

  snap.override_active = status.held(now);
  // Read only while the hold is in force at `now`, so a hold that has run out leaves
  // override_until empty.
  if (snap.override_active) snap.override_until = status.hold().until;

  snap.system_locale = system_locale;
  // The System choice uses the caller's system_locale, so the other branch needs no locale name
  // and passes none.
  snap.locale = settings.language == LanguageChoice::System
                    ? system_locale
                    : resolve_language(settings.language, std::nullopt);
  snap.updates = status.updates();
  for (ShortcutAction action : kShortcutActions) {
    auto wanted = settings.shortcuts.find(action);
    auto bound = status.shortcuts().find(action);
    ShortcutReport report = ShortcutReport::Unbound;
    if (wanted != settings.shortcuts.end()) {
      report = ShortcutReport::Pending;
      // The record counts only if it was made for the chord now wanted. After the user changes a
      // chord, the result for the old one is ignored and the action stays Pending until the engine
      // reports on the new one.
      if (bound != status.shortcuts().end() && bound->second.chord == wanted->second) {
        report = shortcut_report(bound->second.state);
      }
    }
    snap.shortcuts[action] = report;
  }
  return snap;
}

// The object type is ordered_json, so keys come out in the order they are assigned below.
std::string snapshot_json(const StateSnapshot& snap) {
  json j = json::object();
  j["settings"] = settings_to_json(snap.settings);
  j["scanned"] = snap.scanned;
  json displays = json::array();
  for (const auto& d : snap.displays) displays.push_back(display_json(d));
  j["displays"] = std::move(displays);
  json color = json::object();
  color["supported"] = snap.color.supported;
  color["neutral"] = kNeutralKelvin;
  color["warmest"] = kWarmestKelvin;
  color["contended"] = snap.color.contended;
  color["rivals"] = snap.color.rivals;
  color["silenced"] = snap.color.silenced;
  color["fullscreen"] = snap.color.fullscreen;
  color["fullscreenApp"] = optional_json(snap.color.fullscreen_app);
  j["color"] = std::move(color);
  j["sun"] = sun_json(snap.sun);
  // Latitude comes first, then longitude; with no coordinates the value is null instead of an
  // empty array.
  j["coordinates"] = snap.coordinates ? json::array({number_json(snap.coordinates->latitude_deg),
                                                      number_json(snap.coordinates->longitude_deg)})
                                      : json(nullptr);
  j["locationLabel"] = optional_json(snap.location_label);
  j["locationSource"] = optional_json(snap.location_source);
  j["overrideUntil"] = optional_json(snap.override_until);
  j["overrideActive"] = snap.override_active;
  j["locale"] = language_code(snap.locale);
  j["systemLocale"] = language_code(snap.system_locale);
  json updates = json::object();
  updates["stage"] = stage_name(snap.updates.stage);
  updates["available"] = optional_json(snap.updates.available);
  updates["notes"] = optional_json(snap.updates.notes);
  updates["progress"] = optional_json(snap.updates.progress);
  updates["lastChecked"] = optional_json(snap.updates.last_checked);
  updates["error"] = optional_json(snap.updates.error);
  j["updates"] = std::move(updates);
  j["now"] = snap.now;
  json shortcuts = json::object();
  for (const auto& [action, report] : snap.shortcuts) {
    shortcuts[std::string(shortcut_action_name(action))] = shortcut_report_name(report);
  }
  j["shortcuts"] = std::move(shortcuts);
  json ambient = json::object();
  ambient["availability"] = ambient_availability_name(snap.ambient.availability);
  ambient["lux"] = snap.ambient.lux ? number_json(*snap.ambient.lux) : json(nullptr);
  ambient["offset"] = snap.ambient.offset_points;
  json curve = json::array();
  // The curve is sampled from the settings held in the snapshot, so it matches the settings sent
  // in the same text. 37 samples make 36 intervals, on average six to each of the six decades.
  for (const auto& point :
       ambient_curve_samples(snap.settings.ambient_light, kAmbientCurveSamples)) {
    curve.push_back(json::array({number_json(point.lux), point.offset_points}));
  }
  ambient["curve"] = std::move(curve);
  j["ambient"] = std::move(ambient);
  // By default dump() throws on a string that is not valid UTF-8, and hardware and program names
  // are not checked above. With `replace`, bad bytes become replacement characters and the rest of
  // the snapshot still gets through. The -1 gives compact output on one line.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ambrelle
