// The brightness and contrast step, and the checked write that every engine
// level write goes through (see engine.hpp for the threading model).

#include <algorithm>
#include <array>

#include "engine/ambient.hpp"
#include "engine/curves.hpp"
#include "engine/engine.hpp"
#include "engine/engine_log.hpp"
#include "engine/sun_calendar.hpp"

namespace ambrelle {
namespace {

using engine_log::kLog;

Channel channel_of(Metric metric) {
  return metric == Metric::Brightness ? Channel::Brightness : Channel::Contrast;
}

bool has_metric(const hw_display::DisplayInfo& display, Metric metric) {
  return std::find(display.metrics.begin(), display.metrics.end(), metric) != display.metrics.end();
}

// The offset the user chose: the mean of (level - scheduled brightness) over
// the displays whose brightness is not where the engine put it (schedule
// plus `offset`); nothing when the user moved none.
std::optional<int> chosen_offset(const EngineStatus& status, const Settings& settings,
                                 const SunCalendar& calendar, int offset, Instant now) {
  int sum = 0;
  int count = 0;
  for (const auto& display : status.displays()) {
    if (!has_metric(display, Metric::Brightness)) continue;
    auto base = tracked(settings, calendar, display.id, Channel::Brightness, now);
    auto level = status.level({display.id, Metric::Brightness});
    if (!base || !level) continue;
    if (int{*level} == std::clamp(int{*base} + offset, 0, 100)) continue;
    sum += int{*level} - int{*base};
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

}  // namespace

bool Engine::follow_ambient() {
  if (!state_.ambient) return false;
  AmbientLightSetting setting;
  if (auto settings = state_.settings.lock()) {
    setting = (*settings)->settings().ambient_light;
  } else {
    return false;
  }
  const bool moved = state_.ambient->follow(setting);
  return state_.ambient->tick() || moved;
}

bool Engine::take_lesson(const Settings& settings, const SunCalendar& calendar, Instant now) {
  const auto& ambient = settings.ambient_light;
  const auto room = state_.ambient ? state_.ambient->status() : AmbientStatus{};
  if (!ambient.enabled || !ambient.learn || !room.lux) {
    loop_.lesson.reset();
    return false;
  }
  Loop::Lesson lapsed;
  {
    auto status = state_.status.lock();
    if (!status) return false;
    const ScheduleHold hold = (*status)->hold();
    if (hold.in_force(now)) {
      // A new hold, or the user changed a level again: what they chose is
      // read now, against the schedule and the light of this moment.
      if (!loop_.lesson || loop_.lesson->until != hold.until) {
        loop_.lesson = {hold.until, *room.lux,
                        chosen_offset(**status, settings, calendar, room.offset_points, now)};
      }
      return false;
    }
    if (!loop_.lesson) return false;
    lapsed = *loop_.lesson;
    loop_.lesson.reset();
    // Only a hold that ran its course teaches; resuming the schedule by hand
    // says the levels were not wanted.
    if (!lapsed.chosen || !hold.active || hold.until != lapsed.until) return false;
  }
  auto store = state_.settings.lock();
  if (!store) return false;
  auto saved = (*store)->update(
      [&](Settings& s) { learn_ambient(s.ambient_light, lapsed.lux, *lapsed.chosen); });
  if (!saved) kLog.warn("could not keep what the room's light was taught: {}", saved.error());
  kLog.info("learnt a brightness offset of {} points at {} lx", *lapsed.chosen, lapsed.lux);
  return true;
}

bool Engine::level_step(std::uint8_t limit, Instant now) {
  if (claimed()) return false;  // another process holds the screens
  auto settings = copy_settings();
  if (!settings || !settings->follow_sun) return false;
  const SunCalendar calendar = sun_calendar(*settings, now);
  if (take_lesson(*settings, calendar, now)) {
    // The curve moved: the next step glides with the offset it gives now.
    loop_.active = true;
    return false;
  }
  const int ambient = state_.ambient ? state_.ambient->offset_points() : 0;

  std::vector<LevelWrite> writes;
  {
    auto status = state_.status.lock();
    if (!status) return false;
    if ((*status)->held(now)) return false;
    for (Metric metric : {Metric::Brightness, Metric::Contrast}) {
      for (const auto& display : (*status)->displays()) {
        if (!has_metric(display, metric)) continue;
        auto target = tracked(*settings, calendar, display.id, channel_of(metric), now);
        if (!target) continue;
        // The room's light moves brightness around the schedule; contrast
        // is the panel's own look and stays as scheduled.
        if (metric == Metric::Brightness && ambient != 0) {
          target = static_cast<std::uint8_t>(std::clamp(int{*target} + ambient, 0, 100));
        }
        LevelKey key{display.id, metric};
        auto current = (*status)->level(key);
        if (!current) continue;  // unknown until the next read
        if (*target == *current) continue;
        loop_.active = true;
        const int delta = std::clamp(int{*target} - int{*current}, -int{limit}, int{limit});
        const auto next = static_cast<std::uint8_t>(std::clamp(int{*current} + delta, 0, 100));
        if (next != *current) writes.push_back({std::move(key), current, next});
      }
    }
  }

  bool wrote = false;
  for (const auto& write : writes) wrote |= write_level_checked(write, true, now);
  return wrote;
}

bool Engine::write_level_checked(const LevelWrite& write, bool stop_on_hold, Instant now) {
  const auto& [id, metric] = write.key;
  {
    auto status = state_.status.lock();
    if (!status) return false;
    if (stop_on_hold && (*status)->held(now)) return false;
    if ((*status)->level(write.key) != write.seen) return false;  // someone else moved it
  }

  // A command's value still waiting to be sent goes instead of this step:
  // the check below then finds it recorded, or it is recorded after.
  const bool written = state_.displays->write_level(id, metric, write.percent, WhenWaiting::Yield);

  std::optional<std::uint8_t> theirs;
  {
    auto status = state_.status.lock();
    if (!status) return true;
    const bool undisturbed = !(stop_on_hold && (*status)->held(now)) &&
                             (*status)->level(write.key) == write.seen;
    if (undisturbed) {
      if (written) {
        (*status)->record_level(write.key, write.percent);
      } else {
        (*status)->forget_level(write.key);
      }
      return true;
    }
    // A command set this control (or held the schedule) while we wrote: its
    // value is the one that stands.
    theirs = (*status)->level(write.key);
  }
  if (theirs) state_.displays->write_level(id, metric, *theirs);
  return true;
}

}  // namespace ambrelle
