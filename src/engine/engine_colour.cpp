// The colour step, the manual colours put back at start, restore_all and the
// colour bookkeeping shared with the colour commands (see engine.hpp for the
// threading model).

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "engine/curves.hpp"
#include "engine/engine.hpp"
#include "engine/engine_log.hpp"
#include "engine/sun_calendar.hpp"
#include "hw_color/ramp.hpp"

namespace ambrelle {
namespace {

using engine_log::kLog;

// The colour `limit_mired` from `current` toward `target`, measured in mired
// (10^6 / kelvin) so that each step looks alike to the eye; `target` itself
// when it is that close.
std::uint16_t approach(std::uint16_t current, std::uint16_t target, double limit_mired) {
  if (current == 0 || target == 0) return target;
  const double from = 1e6 / current;
  const double to = 1e6 / target;
  if (std::fabs(to - from) <= limit_mired) return target;
  const double step = from + std::copysign(limit_mired, to - from);
  // std::round rounds half away from zero.
  const auto kelvin = static_cast<std::uint16_t>(
      std::clamp(std::round(1e6 / step), double{kWarmestKelvin}, double{kCoolestKelvin}));
  // Levels beyond the range (warmth levels are not clamped) would leave the
  // step standing at the range's end: go to the target itself then.
  return kelvin == current ? target : kelvin;
}

}  // namespace

bool Engine::colour_step(double limit_mired, Instant now, bool fullscreen) {
  if (claimed()) return false;  // another process holds the screens
  auto settings = copy_settings();
  if (!settings) return false;

  struct Item {
    DisplayId id;
    std::optional<std::uint16_t> applied;  // missing: neutral
    bool refused = false;
  };
  std::vector<Item> items;
  bool held = false;
  {
    auto status = state_.status.lock();
    if (!status) return false;
    held = (*status)->held(now);
    for (auto& id : (*status)->accepting_colour()) {
      auto applied = (*status)->colour(id);
      const bool refused = (*status)->refused(id);
      items.push_back({std::move(id), applied, refused});
    }
  }
  if (items.empty()) return false;
  const bool retry_refused = std::exchange(loop_.retry_refused, false);

  const SunCalendar calendar = sun_calendar(*settings, now);
  const auto guarded_list = state_.colour->guarded_ids();
  const std::set<DisplayId> guarded(guarded_list.begin(), guarded_list.end());

  bool changed = false;
  for (const auto& item : items) {
    const std::uint16_t current = item.applied.value_or(kNeutralKelvin);
    // The colour shown before a full-screen program came in front is what a
    // hold keeps once it leaves.
    std::optional<std::uint16_t> kept = item.applied;
    if (fullscreen && item.applied) {
      loop_.set_aside.try_emplace(item.id, *item.applied);
    } else if (auto aside = loop_.set_aside.find(item.id);
               !fullscreen && aside != loop_.set_aside.end()) {
      kept = aside->second;
    }
    const ColourTarget target =
        colour_target(*settings, calendar, item.id, now, held, kept, fullscreen);
    const std::uint16_t kelvin =
        target.gradual ? approach(current, target.kelvin, limit_mired) : target.kelvin;
    const bool short_of_schedule = target.gradual && kelvin != target.kelvin;

    if (kelvin == kNeutralKelvin) {
      if (guarded.contains(item.id)) {
        state_.colour->restore(item.id);
        changed = true;
      }
      // Nothing recorded, nothing to forget: the recorded state and its
      // saved flag agree since the start (and every change records).
      if (item.applied) forget_colour(item.id);
      if (short_of_schedule) loop_.active = true;
      continue;
    }
    if (kelvin == current && guarded.contains(item.id)) continue;
    // A driver that showed something else than the last colour is not asked
    // again on every step (each refusal is a warning in the log); it is
    // asked again after a wake-up: a setting changed, a command, the screens
    // back from another process, displays rearranged.
    if (item.refused && !retry_refused) continue;
    // A write that failed otherwise is tried again at the next display check.
    if (loop_.colour_failed.contains(item.id)) continue;

    const hw_color::Ramp ramp = hw_color::ramp_for_kelvin(kelvin);
    // Near neutral, or over a slow dusk, the next kelvin can give the very
    // ramp the display already shows: nothing to write, only to record.
    if (!claimed()) {
      if (auto shown = state_.colour->guarded_ramp(item.id); shown && *shown == ramp) {
        record_colour(item.id, kelvin, ColorOutcome::Applied);
        changed = true;
        if (short_of_schedule) loop_.active = true;
        continue;
      }
    }
    const ColorOutcome outcome = state_.colour->set_ramp(item.id, ramp);
    if (outcome == ColorOutcome::NotApplied) loop_.colour_failed.insert(item.id);
    record_colour(item.id, kelvin, outcome);
    changed = true;
    if (short_of_schedule &&
        (outcome == ColorOutcome::Applied || outcome == ColorOutcome::Deferred)) {
      loop_.active = true;
    }
  }
  if (!fullscreen) loop_.set_aside.clear();
  return changed;
}

void Engine::put_back_manual_colours(Instant now) {
  auto settings = copy_settings();
  if (!settings) return;
  std::vector<DisplayId> ids;
  {
    auto status = state_.status.lock();
    if (!status) return;
    ids = (*status)->accepting_colour();
  }
  for (const auto& id : ids) {
    if (effective_pause(*settings, id, now)) continue;
    auto display = settings->displays.find(id);
    if (display == settings->displays.end() || !display->second.manual_color) continue;
    // A colour the schedule sets is the colour step's business.
    if (warmth_scheduled(*settings, id) &&
        effective_driver(*settings, id, Channel::Warmth) == Driver::Sun) {
      continue;
    }
    const std::uint16_t kelvin = *display->second.manual_color;
    kLog.info("putting {} back to {} K", id, kelvin);
    record_colour(id, kelvin, state_.colour->set_ramp(id, hw_color::ramp_for_kelvin(kelvin)));
  }
}

void Engine::restore_all() {
  std::vector<DisplayId> ids;
  {
    auto status = state_.status.lock();
    if (status) ids = (*status)->accepting_colour();
  }
  // A display whose colour the guard put back after the last scan (an X
  // server that came back, an output switched on again) is not in the
  // status yet, and still shows our ramp.
  for (auto& id : state_.colour->guarded_ids()) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  for (const auto& id : ids) state_.colour->restore(id);
  kLog.info("restored the screen colour on {} display(s)", ids.size());
  forget_all_colours();
}

void Engine::record_colour(const DisplayId& id, std::uint16_t kelvin, ColorOutcome outcome) {
  {
    auto status = state_.status.lock();
    if (!status) return;
    (*status)->record_colour(id, kelvin, outcome);
  }
  record_colour_state();
}

void Engine::forget_colour(const DisplayId& id) {
  {
    auto status = state_.status.lock();
    if (!status) return;
    (*status)->forget_colour(id);
  }
  record_colour_state();
}

void Engine::forget_all_colours() {
  {
    auto status = state_.status.lock();
    if (!status) return;
    (*status)->forget_all_colours();
  }
  record_colour_state();
}

// Whether a colour is applied decides, at the next start, whether the ramp
// found on the card can be trusted as the display's own. Both locks are held
// (settings first) so that two threads recording at once cannot save a stale
// answer over a fresh one.
void Engine::record_colour_state() {
  auto settings = state_.settings.lock();
  if (!settings) return;
  bool applied = false;
  {
    auto status = state_.status.lock();
    if (!status) return;
    applied = (*status)->colour_applied();
  }
  if ((*settings)->settings().color_applied == applied) return;
  auto saved = (*settings)->update([applied](Settings& s) { s.color_applied = applied; });
  if (!saved) kLog.warn("could not record the colour state: {}", saved.error());
}

}  // namespace ambrelle
