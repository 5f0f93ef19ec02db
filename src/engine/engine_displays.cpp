// Display checks: the attached-display comparison, rescans, putting back the
// levels of reattached displays, and the periodic side jobs started from a
// check (rivals, location, updates). See engine.hpp for the threading model.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include "engine/curves.hpp"
#include "engine/engine.hpp"
#include "engine/engine_log.hpp"
#include "engine/sun_calendar.hpp"

namespace ambrelle {
namespace {

using engine_log::kLog;

std::optional<std::uint8_t> level_of(const std::map<LevelKey, std::uint8_t>& levels,
                                     const LevelKey& key) {
  auto it = levels.find(key);
  if (it == levels.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into the status's own list, so it may be used only while the status lock is
// held.
const hw_display::DisplayInfo* find_display(const EngineStatus& status, const DisplayId& id) {
  for (const auto& display : status.displays()) {
    if (display.id == id) return &display;
  }
  return nullptr;
}

// A stored time too large for Instant stops at its maximum instead of being changed by the cast.
Instant as_instant(std::uint64_t seconds) {
  return static_cast<Instant>(
      std::min<std::uint64_t>(seconds, std::numeric_limits<Instant>::max()));
}

}  // namespace

bool Engine::rescan() {
  auto found = state_.displays->scan();  // logs when the worker is gone
  std::vector<LevelReading> readings;
  std::map<LevelKey, std::uint8_t> before;
  if (found) {
    if (auto status = state_.status.lock()) before = (*status)->levels();
    readings = state_.displays->read_levels(*found);

    if (auto settings = state_.settings.lock()) {
      const auto& known = (*settings)->settings().displays;
      const bool renamed = std::any_of(found->begin(), found->end(), [&](const auto& display) {
        auto entry = known.find(display.id);
        return entry == known.end() || entry->second.name != display.name;
      });
      if (renamed) {
        // A save error is dropped: the names come back with the next scan.
        (void)(*settings)->update([&](Settings& s) {
          for (const auto& display : *found) s.displays[display.id].name = display.name;
        });
      }
    }
  }
  auto colour_found = state_.colour->scan();  // logs when the worker is gone
  // A display with HDR on shows the system's colour, not ours: it is not
  // guarded, and no colour counts as applied to it.
  std::vector<DisplayId> hdr;
  if (colour_found) {
    for (const auto& display : *colour_found) {
      if (!display.hdr) continue;
      state_.colour->forget(display.id);
      hdr.push_back(display.id);
    }
  }

  const Instant now = clock_->now();
  const bool scanned = found.has_value();
  auto status = state_.status.lock();
  if (!status) return scanned;
  if (found) (*status)->set_displays(std::move(*found));
  if (colour_found) (*status)->set_color_displays(std::move(*colour_found));
  for (const auto& id : hdr) (*status)->forget_colour(id);
  for (const auto& reading : readings) {
    LevelKey key{reading.id, reading.metric};
    const auto known = (*status)->level(key);
    // A level written while we were reading is newer than what we read.
    if (known != level_of(before, key)) continue;
    if (!reading.percent) {
      (*status)->forget_level(key);
      continue;
    }
    if (known && std::abs(int{*known} - int{*reading.percent}) > 1) {
      (*status)->note_moved(key, now);
      kLog.debug("{}'s {} was moved to {}% by something else", reading.id,
                 hw_display::metric_name(reading.metric), *reading.percent);
    }
    (*status)->record_level(key, *reading.percent);
  }
  (*status)->mark_scanned();
  // Recording takes the settings lock, which comes before the status lock.
  status.reset();
  if (!hdr.empty()) record_colour_state();
  return scanned;
}

void Engine::display_check(bool displays_moved, bool woke, Instant now) {
  loop_.colour_failed.clear();  // their colour is tried again from here
  auto attached = state_.displays->attached_ids();  // nothing: the worker is gone, logged
  bool changed = false;
  std::vector<DisplayId> fresh;
  if (attached) {
    // The first check only takes the list as its baseline, so displays present from the start do
    // not count as reattached.
    if (!loop_.attached) {
      loop_.attached = std::move(*attached);
    } else if (*attached != *loop_.attached) {
      // The comparison includes the order, so a display that left or a reordered list also leads
      // to a rescan, with no new displays.
      changed = true;
      for (const auto& id : *attached) {
        if (std::find(loop_.attached->begin(), loop_.attached->end(), id) == loop_.attached->end()) {
          fresh.push_back(id);
        }
      }
      kLog.info("the attached displays changed ({} now, {} new); re-scanning", attached->size(),
                fresh.size());
      loop_.attached = std::move(*attached);
    }
  }
  // After a wake-up every display may have reset its levels and the system
  // its gamma ramps, so all of them are restored as if plugged back.
  if (woke && loop_.attached && !loop_.attached->empty()) {
    kLog.info("the displays woke up; putting back the settings of all {}", loop_.attached->size());
    fresh = *loop_.attached;
  }
  // This must come before the rescan: it saves the known levels and forgets them, so the values a
  // display reset itself to are not taken for a change made by something else.
  if (!fresh.empty()) note_reattached(fresh, now);

  // While a settle is pending every check rescans, because settle_round compares its wanted levels
  // with what the displays report now.
  if (changed || displays_moved || seconds_between(now, loop_.last_rescan) >= kRescanSeconds ||
      loop_.settle) {
    rescan();
    loop_.last_rescan = now;
  }
  if (loop_.settle) settle_round(now);
  loop_.last_check = now;

  if (seconds_between(now, loop_.last_rivals) >= kRivalSeconds) {
    check_rivals();
    loop_.last_rivals = now;
  }
  look_for_location(now);
  schedule_updates(now);
  publish();
}

void Engine::note_reattached(const std::vector<DisplayId>& fresh, Instant now) {
  std::map<LevelKey, std::uint8_t> remembered;
  // If this lock fails nothing is remembered, and the settle can put back only scheduled levels.
  if (auto status = state_.status.lock()) {
    for (const auto& id : fresh) {
      for (Metric metric : {Metric::Brightness, Metric::Contrast}) {
        const LevelKey key{id, metric};
        auto level = (*status)->level(key);
        if (!level) continue;
        remembered.emplace(key, *level);
        (*status)->forget_level(key);
      }
    }
  }
  // Whatever colour the display shows now is not ours: write it again.
  for (const auto& id : fresh) state_.colour->forget(id);
  kLog.info("{} display(s) reattached; restoring their settings for up to {} s", fresh.size(),
            kSettleSeconds);

  const Instant deadline = add_seconds(now, kSettleSeconds);
  if (!loop_.settle) {
    loop_.settle = Settle{fresh, deadline, std::move(remembered), 0};
    return;
  }
  Settle& settle = *loop_.settle;
  for (const auto& id : fresh) {
    if (std::find(settle.ids.begin(), settle.ids.end(), id) == settle.ids.end()) {
      settle.ids.push_back(id);
    }
  }
  // A display that reattaches again during a settle brings its latest known level, which replaces
  // the older one. If its level was not known at that moment, the older one stays.
  for (auto& [key, percent] : remembered) settle.remembered.insert_or_assign(key, percent);
  settle.deadline = std::max(settle.deadline, deadline);
}

void Engine::settle_round(Instant now) {
  Settle& settle = *loop_.settle;
  std::vector<LevelWrite> writes;
  bool all_present = true;
  // While another process holds the screens nothing is written, and nothing
  // counts as settled.
  const bool yielded = claimed();
  const int ambient = state_.ambient ? state_.ambient->offset_points() : 0;
  if (!yielded) {
    auto settings = state_.settings.lock();
    auto status = settings ? state_.status.lock() : std::nullopt;
    if (!status) return;
    const Settings& current = (*settings)->settings();
    const SunCalendar calendar = sun_calendar(current, now);
    const bool held = (*status)->held(now);
    for (const auto& id : settle.ids) {
      const auto* display = find_display(**status, id);
      if (display == nullptr) {
        all_present = false;
        continue;
      }
      for (Metric metric : display->metrics) {
        const Channel channel = metric == Metric::Brightness ? Channel::Brightness : Channel::Contrast;
        if (effective_driver(current, id, channel) == Driver::System) continue;
        LevelKey key{id, metric};
        std::optional<std::uint8_t> value;
        if (auto scheduled = tracked(current, calendar, id, channel, now); scheduled && !held) {
          value = scheduled;
          // Brightness comes back where the room's light has it, not a
          // step before.
          if (metric == Metric::Brightness && ambient != 0) {
            value = static_cast<std::uint8_t>(std::clamp(int{*scheduled} + ambient, 0, 100));
          }
        } else {
          value = level_of(settle.remembered, key);
        }
        if (!value) continue;
        const auto seen = (*status)->level(key);
        if (seen == value) continue;
        writes.push_back({std::move(key), seen, *value});
      }
    }
  }

  for (const auto& write : writes) {
    kLog.info("{} is back; putting {} to {}", write.key.first,
              hw_display::metric_name(write.key.second), write.percent);
    write_level_checked(write, false, now);
  }

  if (!yielded && writes.empty() && all_present) {
    if (++settle.calm_rounds >= kCalmRounds) {
      kLog.info("the reattached display(s) settled; back to the schedule");
      loop_.settle.reset();
    }
    return;
  }
  settle.calm_rounds = 0;
  if (now >= settle.deadline) {
    kLog.warn("gave up settling reattached display(s) after {} s", kSettleSeconds);
    loop_.settle.reset();
  }
}

void Engine::look_for_location(Instant now) {
  {
    auto settings = state_.settings.lock();
    if (!settings) return;
    const Settings& current = (*settings)->settings();
    if (current.location.mode != LocationSetting::Mode::Auto) return;
    if (current.cached_location &&
        seconds_between(now, as_instant(current.cached_location->resolved_at)) <
            kLocationMaxAgeSeconds) {
      return;
    }
  }
  // The last attempt starts at 0, so the first one after the start is not held back.
  if (seconds_between(now, loop_.last_location_attempt) < kLocationRetrySeconds) return;
  // Tested last, because the exchange also claims the flag: an earlier return must not leave it
  // set. It is cleared here only if the detection could not start.
  if (state_.signals.location_running.exchange(true)) return;  // one at a time
  loop_.last_location_attempt = now;
  auto started = jobs_.start_location_detection();
  if (!started) {
    state_.signals.location_running.store(false);
    kLog.warn("could not start looking for the location: {}", started.error());
  }
}

void Engine::schedule_updates(Instant now) {
  // Copied out so that the settings lock is released before the status lock is taken and the jobs
  // are called.
  Updates wanted;
  {
    auto settings = state_.settings.lock();
    if (!settings) return;
    wanted = (*settings)->settings().updates;
  }
  if (!wanted.check) return;
  bool available = false;
  // Until a check has been recorded the time counts from the engine's start: started at 1000, the
  // first check is due from 1060, as the comparison below is strict. After that, it is due 21600 s
  // after the last.
  Instant since = loop_.started;
  std::int64_t interval = kFirstUpdateCheckSeconds;
  {
    auto status = state_.status.lock();
    if (!status || (*status)->updates().stage != UpdateStatus::Stage::Idle) return;
    available = (*status)->updates().available.has_value();
    if (auto last = (*status)->updates().last_checked) {
      since = *last;
      interval = kUpdateCheckSeconds;
    }
  }
  // Once an update is known no further checks are started, even when installing is turned off.
  if (available) {
    // The install itself waits until no window of the program is visible.
    if (wanted.install) jobs_.start_update_install();
    return;
  }
  if (seconds_between(now, since) > interval) jobs_.start_update_check();
}

}  // namespace ambrelle
