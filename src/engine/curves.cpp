/*
 * Works out what brightness, contrast or colour temperature a display should have at a given
 * instant. boundaries() turns three days of sun times and the user's offsets into a sorted list of
 * day and night marks, curve_point() places the instant among them, and percent_at() and
 * kelvin_at() blend the two levels accordingly. The remaining functions decide whether that curve
 * applies at all, looking at the display's own settings, its driver, pauses and fullscreen
 * programs. They keep no state: the settings, the calendar and the time are passed in.
 */
#include "engine/curves.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ambrelle {
namespace {

using Side = Boundary::Side;

// Where an instant falls on a curve: on a side's level, or part way from the
// night level (0) to the day level (1).
struct CurvePoint {
  bool between = false;
  Side side = Side::Night;
  // Meaningful only while between is true; otherwise the level of side applies as it is.
  double toward_day = 0.0;
};

CurvePoint curve_point(const Boundaries& list, Instant now) {
  if (list.empty()) return {false, Side::Night, 0.0};
  // Outside the list the nearest boundary's level holds, as there is nothing to blend with.
  if (now <= list[0].at) return {false, list[0].side, 0.0};
  const Boundary& last = list[list.size() - 1];
  // Past this check some boundary lies after now, which keeps list[p + 1] below within the list.
  if (now >= last.at) return {false, last.side, 0.0};

  // The last boundary at or before now; the one after it lies after now.
  std::size_t p = 0;
  while (p + 1 < list.size() && list[p + 1].at <= now) ++p;
  const Boundary& before = list[p];
  const Boundary& after = list[p + 1];
  // Two neighbours on the same side form a flat stretch, such as day start to day end. Only a
  // change of side is a ramp.
  if (after.at <= before.at || after.side == before.side) return {false, after.side, 0.0};

  const double t = std::clamp(static_cast<double>(seconds_between(now, before.at)) /
                                  static_cast<double>(seconds_between(after.at, before.at)),
                              0.0, 1.0);
  double s = t * t * (3.0 - 2.0 * t);  // smoothstep
  // Toward night the weight falls from 1 to 0: a quarter of the way through dusk, s is about 0.156
  // and becomes 0.844.
  if (after.side == Side::Night) s = 1.0 - s;
  return {true, Side::Day, s};
}

std::uint16_t side_level(const Setting& setting, Side side) {
  return side == Side::Day ? setting.day : setting.night;
}

// A display's own configuration replaces the shared one as a whole; the channels are not merged.
// The reference points into settings, so it is valid only as long as they are.
const Configuration& effective_configuration(const Settings& settings, const std::string& id) {
  const auto display = settings.displays.find(id);
  if (display != settings.displays.end() && display->second.configuration) {
    return *display->second.configuration;
  }
  return settings.configuration;
}

}  // namespace

Boundaries boundaries(const SunCalendar& calendar, const Timing& timing) {
  // Yesterday, today and tomorrow; the fourth day only serves other readers.
  constexpr std::size_t kDays = 3;
  std::array<Instant, kDays> dates{};
  for (std::size_t i = 0; i < kDays; ++i) {
    // Index 1 is the calendar's base date, index 0 the day before it and index 2 the day after.
    dates[i] = add_seconds(calendar.base, (static_cast<std::int64_t>(i) - 1) * kSecondsPerDay);
  }
  // Tells whether an instant falls in a day without normal sun times, both ends included. An
  // ordinary day's boundary that its offset pushes into such a day is left out, so that it cannot
  // break the constant level there. A night start moved from 23:30 to 00:30 by a 60 minute offset
  // is dropped when the next day is a polar day.
  const auto in_polar_span = [&](Instant at) {
    for (std::size_t i = 0; i < kDays; ++i) {
      if (calendar.days[i].kind == DayAnchors::Kind::Normal) continue;
      if (at >= dates[i] && at <= add_seconds(dates[i], kSecondsPerDay)) return true;
    }
    return false;
  };
  // Offsets are signed minutes: -30 becomes -1800 seconds and moves the boundary earlier. Widening
  // first keeps the product from overflowing.
  const auto minutes = [](std::int32_t offset) { return static_cast<std::int64_t>(offset) * 60; };

  Boundaries list;
  const auto add = [&list](Boundary boundary) { list.items[list.count++] = boundary; };
  for (std::size_t i = 0; i < kDays; ++i) {
    const DayAnchors& day = calendar.days[i];
    switch (day.kind) {
      case DayAnchors::Kind::Normal: {
        const Boundary made[] = {
            {add_seconds(day.dawn, minutes(timing.night_end)), Side::Night},
            {add_seconds(day.day_from, minutes(timing.day_start)), Side::Day},
            {add_seconds(day.day_to, minutes(timing.day_end)), Side::Day},
            {add_seconds(day.dusk, minutes(timing.night_start)), Side::Night},
        };
        for (const Boundary& boundary : made) {
          if (!in_polar_span(boundary.at)) add(boundary);
        }
        break;
      }
      case DayAnchors::Kind::PolarDay:
      case DayAnchors::Kind::PolarNight: {
        const Side side = day.kind == DayAnchors::Kind::PolarDay ? Side::Day : Side::Night;
        // Two marks on the same side, at the day's start and end, make curve_point() hold one
        // level throughout.
        add({dates[i], side});
        add({add_seconds(dates[i], kSecondsPerDay), side});
        break;
      }
    }
  }

  // Insertion sort: stable, allocation-free and quick for a dozen items.
  for (std::size_t i = 1; i < list.count; ++i) {
    // Offsets can push boundaries past each other, while curve_point() relies on ascending times.
    // The strict comparison leaves equal times in the order they were added.
    for (std::size_t j = i; j > 0 && list.items[j - 1].at > list.items[j].at; --j) {
      std::swap(list.items[j - 1], list.items[j]);
    }
  }
  return list;
}

std::uint8_t percent_at(const Setting& setting, const SunCalendar& calendar, Instant now) {
  const CurvePoint point = curve_point(boundaries(calendar, setting.timing), now);
  if (!point.between) {
    // Levels are 16 bits wide because kelvin values share the type, so a percent is capped before
    // it is narrowed.
    return static_cast<std::uint8_t>(std::min<std::uint16_t>(side_level(setting, point.side), kMaxPercent));
  }
  const double night = setting.night;
  const double day = setting.day;
  // From night 30 to day 80, a weight of 0.156 gives 37.8, rounded to 38.
  const double level = std::round(night + (day - night) * point.toward_day);
  return static_cast<std::uint8_t>(std::clamp(level, 0.0, 100.0));
}

std::uint16_t kelvin_at(const Setting& setting, const SunCalendar& calendar, Instant now) {
  const CurvePoint point = curve_point(boundaries(calendar, setting.timing), now);
  if (!point.between) return side_level(setting, point.side);
  // A level of 0 K has no mired value.
  if (setting.night == 0 || setting.day == 0) return kNeutralKelvin;
  // Interpolate in mired (10^6 / kelvin), where equal steps look alike to the eye.
  const double night_mired = 1e6 / setting.night;
  const double day_mired = 1e6 / setting.day;
  // Halfway between 2500 K (400 mired) and 5000 K (200 mired) lies 300 mired, about 3333 K, where
  // a blend in kelvin would give 3750 K.
  const double mired = night_mired + (day_mired - night_mired) * point.toward_day;
  if (!std::isfinite(mired) || mired <= 0.0) return kNeutralKelvin;
  const double kelvin = std::round(1e6 / mired);
  return static_cast<std::uint16_t>(std::clamp<double>(kelvin, kWarmestKelvin, kCoolestKelvin));
}

const Setting& effective_setting(const Settings& settings, const std::string& id, Channel channel) {
  const Configuration& configuration = effective_configuration(settings, id);
  switch (channel) {
    case Channel::Brightness: return configuration.brightness;
    case Channel::Contrast: return configuration.contrast;
    case Channel::Warmth: return configuration.warmth;
  }
  // Reached only by a value outside the enumerators; the switch covers the named ones.
  return configuration.brightness;
}

Driver effective_driver(const Settings& settings, const std::string& id, Channel channel) {
  const auto display = settings.displays.find(id);
  // A display without an entry follows the sun, whereas one marked as not managed has no driver,
  // whatever its stored drivers say.
  if (display == settings.displays.end()) return Driver::Sun;
  if (!display->second.managed) return Driver::Nobody;
  const Drivers& drivers = display->second.drivers;
  std::optional<Driver> driver;
  switch (channel) {
    case Channel::Brightness: driver = drivers.brightness; break;
    case Channel::Contrast: driver = drivers.contrast; break;
    case Channel::Warmth: driver = drivers.warmth; break;
  }
  return driver.value_or(Driver::Sun);
}

std::optional<std::uint8_t> tracked(const Settings& settings, const SunCalendar& calendar,
                                    const std::string& id, Channel channel, Instant now) {
  // Warmth is a colour temperature, not a percent; colour_target() deals with it.
  if (channel == Channel::Warmth) return std::nullopt;
  if (!settings.follow_sun || effective_driver(settings, id, channel) != Driver::Sun) {
    return std::nullopt;
  }
  return percent_at(effective_setting(settings, id, channel), calendar, now);
}

bool warmth_scheduled(const Settings& settings, const std::string& id) {
  const Setting& warmth = effective_setting(settings, id, Channel::Warmth);
  // A schedule that is neutral by day and by night would change nothing, so it counts as none.
  return settings.follow_sun && !(warmth.day == kNeutralKelvin && warmth.night == kNeutralKelvin);
}

bool pause_in_force(const std::optional<WarmthPause>& pause, Instant now) {
  if (!pause) return false;
  if (pause->kind == WarmthPause::Kind::Indefinite) return true;
  // The end is unsigned, so a negative now is handled first: cast, it would turn into a huge
  // number and end the pause. A pause whose end equals now is over.
  return now < 0 || pause->at > static_cast<std::uint64_t>(now);
}

std::optional<WarmthPause> effective_pause(const Settings& settings, const std::string& id,
                                           Instant now) {
  // The pause for all displays comes first; once it has run out, the display's own may still
  // apply.
  if (pause_in_force(settings.warmth_pause, now)) return settings.warmth_pause;
  const auto display = settings.displays.find(id);
  if (display != settings.displays.end() && pause_in_force(display->second.warmth_pause, now)) {
    return display->second.warmth_pause;
  }
  return std::nullopt;
}

bool colour_scheduled(const Settings& settings, const std::string& id, Instant now) {
  return warmth_scheduled(settings, id) &&
         effective_driver(settings, id, Channel::Warmth) == Driver::Sun &&
         !effective_pause(settings, id, now);
}

std::optional<std::string> neutral_for(const NeutralFullscreen& setting, const Foreground& front) {
  if (!setting.enabled || !front.fullscreen) return std::nullopt;
  // A program without a known name cannot match an exception, so its fullscreen window still asks
  // for neutral colours and the result holds an empty name.
  if (!front.process.empty()) {
    // Both sides of the comparison go through the same key function, so names are compared in one
    // form.
    const std::string key = program_name_key(front.process);
    for (const auto& name : setting.except) {
      if (program_name_key(name) == key) return std::nullopt;
    }
  }
  return front.process;
}

// The first case that applies wins: a pause, then fullscreen, a held schedule, the running
// schedule, the manual colour and finally neutral. Reordering the checks changes the outcome; a
// pause, for example, must be tested before the manual colour, or that colour would show during
// it.
ColourTarget colour_target(const Settings& settings, const SunCalendar& calendar,
                           const std::string& id, Instant now, bool schedule_held,
                           std::optional<std::uint16_t> current_kelvin, bool fullscreen) {
  if (effective_pause(settings, id, now)) return {kNeutralKelvin, false};
  if (fullscreen) return {kNeutralKelvin, true};
  // Holding keeps the colour shown now instead of following the curve; when none is known, neutral
  // stands in.
  if (schedule_held) return {current_kelvin.value_or(kNeutralKelvin), false};
  if (colour_scheduled(settings, id, now)) {
    return {kelvin_at(effective_setting(settings, id, Channel::Warmth), calendar, now), true};
  }
  const auto display = settings.displays.find(id);
  if (display != settings.displays.end() && display->second.manual_color) {
    return {*display->second.manual_color, false};
  }
  return {kNeutralKelvin, false};
}

}  // namespace ambrelle
