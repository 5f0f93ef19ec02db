// Commands on levels, colour, pauses and the schedule.

#include <algorithm>
#include <set>

#include "commands/commands_impl.hpp"
#include "engine/curves.hpp"
#include "engine/sun_calendar.hpp"
#include "hw_color/ramp.hpp"

namespace ambrelle {
namespace {

// `leaving` leave the warmth pause: a pause of all displays in force becomes
// each other known display's own, and theirs ends.
void leave_pause(Settings& s, const std::vector<DisplayId>& known,
                 const std::vector<DisplayId>& leaving, Instant now) {
  const auto is_leaving = [&](const DisplayId& id) {
    return std::find(leaving.begin(), leaving.end(), id) != leaving.end();
  };
  // With A, B and C known, all paused and A leaving, B and C each get a copy of the common pause
  // with its end unchanged, in place of any pause of their own. The common pause is then cleared,
  // and A's own pause below. Without the copies, B and C would resume along with A. A common pause
  // that is no longer in force is not copied.
  if (pause_in_force(s.warmth_pause, now)) {
    for (const auto& other : known) {
      if (!is_leaving(other)) s.displays[other].warmth_pause = s.warmth_pause;
    }
    s.warmth_pause.reset();
  }
  for (const auto& id : leaving) {
    // Looked up with find, so that a display without settings does not gain an empty entry just by
    // leaving.
    if (auto entry = s.displays.find(id); entry != s.displays.end()) entry->second.warmth_pause.reset();
  }
}

std::uint8_t percent_arg(const Args& args) {
  // The limit is applied to the 64-bit value before the cast, so 180 becomes 100 and nothing can
  // wrap in the narrowing.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(args.unsigned_integer("percent", 255), 100));
}

bool supports(const hw_display::DisplayInfo& display, Metric metric) {
  return std::find(display.metrics.begin(), display.metrics.end(), metric) != display.metrics.end();
}

Message refused_message(Metric metric) {
  return metric == Metric::Brightness ? Message::BrightnessRefused : Message::ContrastRefused;
}

}  // namespace

// The hardware is written first and the status follows. A refused write returns before the level
// is recorded or a hold begins, so the status keeps the last level that was taken.
Answer Commands::Impl::set_level(const Args& args) {
  auto id = args.display_id("id");
  auto metric = args.metric("metric");
  auto percent = percent_arg(args);
  // A caller that leaves holdSchedule out gets the hold.
  bool hold = args.optional_boolean("holdSchedule").value_or(true);
  if (!state.displays) return inconsistent();

  if (!state.displays->write_level(id, metric, percent)) return fail(render(refused_message(metric), id));

  // The settings are copied before the status lock is taken, so the two locks are not held
  // together.
  auto settings = read_settings();
  if (!settings) return inconsistent();
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    (*status)->record_level({id, metric}, percent);
    // Recorded under the same lock as the level, so a reader of the status does not see the new
    // level without its hold. Without follow_sun there is no schedule to hold off.
    if (hold && settings->follow_sun) (*status)->start_hold(facts.now(), settings->manual_override_minutes);
  }
  publisher.publish();
  return json(nullptr);
}

// Works in three phases: collect the ids under the status lock, write with no lock held, then lock
// again to record. Slow displays therefore do not keep other threads from the status.
Answer Commands::Impl::set_all_levels(const Args& args) {
  auto metric = args.metric("metric");
  auto percent = percent_arg(args);
  if (!state.displays) return inconsistent();

  std::vector<DisplayId> ids;
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    for (const auto& display : (*status)->displays()) {
      if (supports(display, metric)) ids.push_back(display.id);
    }
  }
  auto settings = read_settings();
  if (!settings) return inconsistent();

  // Only displays that took the write are recorded; one that refuses keeps its earlier level in
  // the status and does not fail the command.
  std::vector<DisplayId> written;
  for (const auto& id : ids) {
    if (state.displays->write_level(id, metric, percent)) written.push_back(id);
  }
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    for (const auto& id : written) (*status)->record_level({id, metric}, percent);
    if (settings->follow_sun) (*status)->start_hold(facts.now(), settings->manual_override_minutes);
  }
  publisher.publish();
  return json(nullptr);
}

// The mouse wheel over the tray icon (and anything else that nudges): each
// managed display's own level moves, so a darker screen stays the darker
// one; a display the user keeps out of Ambrelle's hands is left alone.
Answer Commands::Impl::step_levels(const Args& args) {
  auto metric = args.metric("metric");
  const auto steps = args.signed_integer("steps", kMaxPercent);
  if (!state.displays) return inconsistent();
  auto settings = read_settings();
  if (!settings) return inconsistent();
  // Signed, so negative steps darken: -2 steps with a level_step of 5 give -10 points.
  const std::int64_t points = steps * settings->level_step;

  std::vector<std::pair<DisplayId, std::uint8_t>> writes;
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    for (const auto& display : (*status)->displays()) {
      if (!supports(display, metric)) continue;
      // A display without a settings entry counts as managed; only an entry that says otherwise
      // excludes it.
      if (auto entry = settings->displays.find(display.id);
          entry != settings->displays.end() && !entry->second.managed)
        continue;
      auto current = (*status)->level({display.id, metric});
      if (!current) continue;  // unknown until the next read: nothing to step from
      // The sum is formed in 64 signed bits and clamped before the cast: a level of 8 moved by -10
      // gives -2, which becomes 0 instead of wrapping to a high value.
      const auto next =
          static_cast<std::uint8_t>(std::clamp<std::int64_t>(*current + points, 0, kMaxPercent));
      // A display already at the limit in that direction needs no write.
      if (next != *current) writes.emplace_back(display.id, next);
    }
  }

  std::vector<std::pair<DisplayId, std::uint8_t>> written;
  for (const auto& [id, percent] : writes) {
    if (state.displays->write_level(id, metric, percent)) written.emplace_back(id, percent);
  }
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    for (const auto& [id, percent] : written) (*status)->record_level({id, metric}, percent);
    // If no level had to move, for instance because all of them sit at the limit, the schedule is
    // not held.
    if (settings->follow_sun && !writes.empty()) {
      (*status)->start_hold(facts.now(), settings->manual_override_minutes);
    }
  }
  publisher.publish();
  return json(nullptr);
}

// Chooses the targets, writes the ramp to each, tells the engine the outcome, starts the hold,
// then saves the colour and ends the pauses of the displays that took it. One display taking the
// colour is enough for success.
Answer Commands::Impl::set_color_temperature(const Args& args) {
  // Clamped to the warmest and coolest supported values before the cast to 16 bits.
  auto kelvin = static_cast<std::uint16_t>(
      std::clamp<std::uint64_t>(args.unsigned_integer("kelvin", 65535), kWarmestKelvin, kCoolestKelvin));
  auto only = args.optional_display_id("id");
  bool hold = args.optional_boolean("holdSchedule").value_or(true);
  if (!state.colour) return fail(render(Message::ColourFailed));

  std::vector<DisplayId> targets;
  bool hdr = false;  // a display asked for has HDR on
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    for (auto& id : (*status)->accepting_colour()) {
      if (!only || *only == id) targets.push_back(std::move(id));
    }
    // Looked for among all colour displays, since the list of accepting ones may lack a display
    // with HDR on. The flag only chooses the error text when no target is left.
    for (const auto& display : (*status)->color_displays()) {
      if (display.hdr && (!only || *only == display.id)) hdr = true;
    }
  }
  if (targets.empty()) {
    return fail(render(hdr ? Message::ColourUnavailableHdr : Message::NoColourDisplay));
  }

  const hw_color::Ramp ramp = hw_color::ramp_for_kelvin(kelvin);
  std::vector<DisplayId> succeeded;
  bool refused = false;
  for (const auto& id : targets) {
    const ColorOutcome outcome = state.colour->set_ramp(id, ramp);
    switch (outcome) {
      case ColorOutcome::Applied:
      // A deferred colour counts as taken: it is recorded with its outcome and saved as the manual
      // colour just like an applied one.
      case ColorOutcome::Deferred:
        succeeded.push_back(id);
        engine.record_colour(id, kelvin, outcome);
        break;
      case ColorOutcome::Refused: refused = true; break;
      case ColorOutcome::NotApplied: break;
    }
  }
  // Nothing took it: every target is asked again only after a wake-up.
  if (refused && succeeded.empty()) {
    for (const auto& id : targets) engine.record_colour(id, kelvin, ColorOutcome::Refused);
  }

  auto settings = read_settings();
  if (!settings) return inconsistent();
  // One target with scheduled warmth is enough to start the hold. The hold comes before the
  // failure answer below, so it does not depend on how the writes went.
  bool scheduled = std::any_of(targets.begin(), targets.end(),
                               [&](const DisplayId& id) { return warmth_scheduled(*settings, id); });
  if (hold && scheduled && !start_hold(settings->manual_override_minutes)) return inconsistent();

  // A single refusal among the failures selects the refusal text; if the outcomes were all
  // NotApplied, the general failure text is used.
  if (succeeded.empty()) {
    return fail(render(refused ? Message::ColourRefused : Message::ColourFailed));
  }
  Instant now = facts.now();
  // The known ids are copied out and the status lock released before change_settings takes the
  // settings lock, which keeps to one lock at a time.
  std::vector<DisplayId> known;
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    for (const auto& display : (*status)->displays()) known.push_back(display.id);
  }
  auto changed = change_settings(
      [&](Settings& s) {
        // Indexing creates the entry for a display that has no settings yet, so its manual colour
        // has somewhere to live.
        for (const auto& id : succeeded) s.displays[id].manual_color = kelvin;
        // The colour was set by hand on these displays: they leave any pause.
        leave_pause(s, known, succeeded, now);
      },
      /*publish=*/false);
  if (!changed) return changed;
  publisher.publish();
  return json(nullptr);
}

Answer Commands::Impl::reset_color(const Args&) {
  auto settings = read_settings();
  if (!settings) return inconsistent();
  // The hold first, so that the engine keeps the neutral colour it is about
  // to get instead of gliding back to a scheduled one.
  if (!start_hold(settings->manual_override_minutes)) return inconsistent();
  engine.restore_all();
  auto saved = change_settings(
      [](Settings& s) {
        // Only the manual colours go; names, drivers and the other per-display settings stay.
        for (auto& [id, display] : s.displays) display.manual_color.reset();
      },
      /*publish=*/false);
  if (!saved) return saved;
  publisher.publish();
  return json(nullptr);
}

Answer Commands::Impl::pause_warmth(const Args& args) {
  auto until = args.pause("until");
  auto id = args.optional_display_id("id");
  Instant now = facts.now();
  {
    // Held from working out the end of the pause to saving it, so a sunrise is computed from the
    // same location settings the pause is saved with.
    auto settings = state.settings.lock();
    if (!settings) return inconsistent();
    WarmthPause pause;
    switch (until.kind) {
      case PauseFor::Kind::Minutes: {
        // Kept between one minute and one day: 0 becomes 1, which is 60 seconds, and 5000 becomes
        // 1440, which is 86400 seconds. The clamp also keeps the multiplication by 60 from
        // overflowing.
        auto minutes = std::clamp<std::uint64_t>(until.minutes, 1, 1440);
        pause = {WarmthPause::Kind::Until,
                 static_cast<std::uint64_t>(add_seconds(now, static_cast<std::int64_t>(minutes * 60)))};
        break;
      }
      case PauseFor::Kind::UntilSunrise: {
        auto sun = sun_status((*settings)->settings(), now);
        // There may be no sun status at all, or no next sunrise in it. The test for a negative
        // instant protects the cast to unsigned below, where it would turn into a far future end.
        if (!sun || !sun->next_sunrise || *sun->next_sunrise < 0) {
          return fail(render(Message::NoSunriseToWaitFor));
        }
        pause = {WarmthPause::Kind::Until, static_cast<std::uint64_t>(*sun->next_sunrise)};
        break;
      }
      case PauseFor::Kind::Indefinitely: pause = {WarmthPause::Kind::Indefinite, 0}; break;
    }
    auto saved = (*settings)->update([&](Settings& s) {
      if (id) {
        s.displays[*id].warmth_pause = pause;
      } else {
        s.warmth_pause = pause;
        // A pause of all displays replaces their own ones, so that no display keeps a different
        // end.
        for (auto& [display_id, display] : s.displays) display.warmth_pause.reset();
      }
    });
    if (!saved) return fail(saved.error());
  }
  // Runs once the settings lock is released, and only if the pause was saved.
  wake_and_publish_later();
  return json(nullptr);
}

Answer Commands::Impl::resume_warmth(const Args& args) {
  auto id = args.optional_display_id("id");
  std::vector<DisplayId> known;
  // The known displays are needed only to hand a common pause on to the others, so they are
  // collected only when one display resumes. The block releases the status lock before the
  // settings lock is taken.
  if (id) {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    std::set<DisplayId> seen;
    for (const auto& display : (*status)->displays()) {
      // An id that is listed twice is taken once, at its first position.
      if (seen.insert(display.id).second) known.push_back(display.id);
    }
  }
  Instant now = facts.now();
  {
    auto settings = state.settings.lock();
    if (!settings) return inconsistent();
    auto saved = (*settings)->update([&](Settings& s) {
      if (!id) {
        s.warmth_pause.reset();
        for (auto& [display_id, display] : s.displays) display.warmth_pause.reset();
        return;
      }
      // Resuming one display leaves the others paused as they were.
      leave_pause(s, known, {*id}, now);
    });
    if (!saved) return fail(saved.error());
  }
  wake_and_publish_later();
  return json(nullptr);
}

Answer Commands::Impl::resume_schedule(const Args&) {
  if (!end_hold()) return inconsistent();
  publisher.publish();
  return json(nullptr);
}

Answer Commands::Impl::save_settings(const Args& args) {
  Settings incoming = args.settings("settings");
  {
    auto settings = state.settings.lock();
    if (!settings) return inconsistent();
    auto saved = (*settings)->update([&](Settings& s) {
      // What the backend keeps comes from the current record, not the document's copy.
      incoming.warmth_pause = s.warmth_pause;
      incoming.cached_location = s.cached_location;
      incoming.color_applied = s.color_applied;
      // Cleared first, so that an entry the current record does not have cannot bring in a pause,
      // colour or name of its own.
      for (auto& [id, entry] : incoming.displays) {
        entry.warmth_pause.reset();
        entry.manual_color.reset();
        entry.name.clear();
      }
      for (const auto& [id, current] : s.displays) {
        // A display missing from the document is kept only if it carries something. If the
        // document omits A, which has a name, and B, which has none of the three, A returns with
        // default settings plus its name and B is dropped.
        bool carried = current.warmth_pause || current.manual_color || !current.name.empty();
        auto target = incoming.displays.find(id);
        if (target == incoming.displays.end()) {
          if (!carried) continue;
          target = incoming.displays.emplace(id, DisplaySettings{}).first;
        }
        target->second.warmth_pause = current.warmth_pause;
        target->second.manual_color = current.manual_color;
        target->second.name = current.name;
      }
      // This empties incoming, so the callback is good for a single run.
      s = std::move(incoming);
    });
    if (!saved) return fail(saved.error());
  }
  // The document is saved by now, so the answer is a success whether or not the hold could be
  // ended.
  end_hold();
  wake_and_publish_later();
  return json(nullptr);
}

Answer Commands::Impl::factory_reset(const Args&) {
  // Colours are restored before the settings that describe them are replaced. The autostart step
  // comes after the save because it follows the settings, which are the defaults by then.
  engine.restore_all();
  auto saved = change_settings([](Settings& s) { s = Settings{}; }, /*publish=*/false);
  if (!saved) return saved;
  if (!end_hold()) return inconsistent();
  actions.reconcile_autostart();
  publisher.publish();
  return json(nullptr);
}

Answer Commands::Impl::set_follow_sun(const Args& args) {
  bool enabled = args.boolean("enabled");
  auto changed = change_settings([&](Settings& s) { s.follow_sun = enabled; }, /*publish=*/false);
  if (!changed) return changed;
  // Switching the schedule on lets it act at once instead of after a running hold; switching it
  // off leaves the hold as it is.
  if (enabled) end_hold();
  publisher.publish();
  return json(nullptr);
}

}  // namespace ambrelle
