// The brightness and contrast step, and the checked write that every engine
// level write goes through (see engine.hpp for the threading model).

#include <algorithm>
#include <array>

#include "engine/curves.hpp"
#include "engine/engine.hpp"
#include "engine/sun_calendar.hpp"

namespace ambrelle {
namespace {

Channel channel_of(Metric metric) {
  return metric == Metric::Brightness ? Channel::Brightness : Channel::Contrast;
}

bool has_metric(const hw_display::DisplayInfo& display, Metric metric) {
  return std::find(display.metrics.begin(), display.metrics.end(), metric) != display.metrics.end();
}

}  // namespace

bool Engine::level_step(std::uint8_t limit, Instant now) {
  if (claimed()) return false;  // another process holds the screens
  auto settings = copy_settings();
  if (!settings || !settings->follow_sun) return false;
  const SunCalendar calendar = sun_calendar(*settings, now);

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
