// Commands on location, displays, colour programs, the application and windows.

#include <cmath>

#include "commands/commands_impl.hpp"
#include "engine/curves.hpp"
#include "support/coordinates.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

// Carries out the commands that mainly edit one part of the settings or pass a request on to the
// windows, the updater or the program. The edits decode their arguments, hand change_settings a
// lambda that runs under the settings lock, and return its answer. Some with further steps
// suppress that publication, stop if the save fails and publish themselves later. Switching on
// automatic location or update checks continues into the handler that does the lookup, in the same
// call and on the same thread.
constexpr log::Target kLog{"ambrelle_lib::commands"};

// Missing text, invalid UTF-8 and text of nothing but white space all give nullopt; "  Desk "
// gives "Desk". Validity is checked first, so the trimming only meets well-formed text.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Channel channel_of(Metric metric) { return metric == Metric::Brightness ? Channel::Brightness : Channel::Contrast; }

}  // namespace

// ------------------------------------------------------------- location --

Answer Commands::Impl::set_auto_location(const Args& args) {
  bool enabled = args.boolean("enabled");
  auto changed = change_settings(
      [&](Settings& s) {
        // The whole location is replaced, so coordinates and label of an earlier manual place do
        // not linger behind the new mode.
        s.location = {enabled ? LocationSetting::Mode::Auto : LocationSetting::Mode::Off, 0.0, 0.0, {}};
      },
      /*publish=*/false);
  if (!changed) return changed;
  if (!enabled) {
    publisher.publish();
    return json(nullptr);
  }
  // The mode is already saved, so automatic location stays on even if this first detection fails
  // and the command answers with an error.
  return detect_location_now(args);
}

Answer Commands::Impl::set_manual_location(const Args& args) {
  double latitude = args.number("latitude");
  double longitude = args.number("longitude");
  auto label = args.optional_string("label");
  // Checked before the settings are touched, so a rejected place leaves the earlier location in
  // force.
  if (!usable_coordinates(latitude, longitude)) {
    return fail(render(Message::CoordinatesOutOfRange));
  }
  // The label is kept as typed, unless there is nothing in it but white space.
  if (!trimmed_or_none(label)) label.reset();
  return change_settings([&](Settings& s) {
    s.location = {LocationSetting::Mode::Manual, latitude, longitude, label};
  });
}

Answer Commands::Impl::detect_location_now(const Args&) {
  // There are three outcomes: an error if detection did not finish, Ok(false) if it finished
  // without a place, and Ok(true) if one was stored. The last two are published, the first is not.
  auto found = actions.detect_location();
  if (!found) return fail(render(Message::DetectionUnfinished, found.error()));
  publisher.publish();
  if (!*found) return fail(render(Message::LocationUndetermined));
  return json(nullptr);
}

Answer Commands::Impl::clear_cached_location(const Args&) {
  return change_settings([](Settings& s) { s.cached_location.reset(); });
}

// ------------------------------------------------------------- displays --

Answer Commands::Impl::refresh_displays(const Args&) {
  if (!engine.rescan()) return fail(render(Message::ScanUnfinished, "the display worker is gone"));
  publisher.publish();
  return json(nullptr);
}

Answer Commands::Impl::identify_displays(const Args&) {
  // The names are copied so that the status lock is free again before the windows are asked to
  // show anything.
  std::vector<std::string> names;
  {
    auto status = state.status.lock();
    if (!status) return inconsistent();
    for (const auto& display : (*status)->displays()) names.push_back(display.name);
  }
  // Failing to show the numbers is only logged; the command still answers null.
  if (auto shown = windows.identify(names); !shown) {
    kLog.warn("could not put the numbers on the monitors: {}", shown.error());
  }
  return json(nullptr);
}

Answer Commands::Impl::set_display_managed(const Args& args) {
  auto id = args.display_id("id");
  bool managed = args.boolean("managed");
  // Indexing creates an entry with default settings for a display that has none yet; set_driver
  // and set_display_name rely on the same.
  return change_settings([&](Settings& s) { s.displays[id].managed = managed; });
}

Answer Commands::Impl::set_driver(const Args& args) {
  auto id = args.display_id("id");
  auto metric = args.metric("metric");
  auto driver = args.optional_driver("driver");
  auto changed = change_settings(
      [&](Settings& s) {
        auto& drivers = s.displays[id].drivers;
        (channel_of(metric) == Channel::Brightness ? drivers.brightness : drivers.contrast) = driver;
      },
      /*publish=*/false);
  if (!changed) return changed;
  // These steps follow the save, so the engine wakes to the new driver with no hold left in its
  // way. The hold also ends when the same driver is chosen again.
  end_hold();
  engine.wake();
  publisher.publish();
  return json(nullptr);
}

Answer Commands::Impl::set_display_name(const Args& args) {
  auto id = args.display_id("id");
  // A missing or blank name becomes nullopt, which removes the custom name. This is a different
  // field from the name that save_settings carries over.
  auto name = trimmed_or_none(args.optional_string("name"));
  return change_settings([&](Settings& s) { s.displays[id].custom_name = name; });
}

// -------------------------------------------------------- colour programs --

Answer Commands::Impl::silence_color_app(const Args& args) {
  auto name = args.string("name");
  return change_settings([&](Settings& s) { s.silenced_color_apps.insert(name); });
}

Answer Commands::Impl::unsilence_color_apps(const Args&) {
  return change_settings([](Settings& s) { s.silenced_color_apps.clear(); });
}

// The ambient curve forgets what it was taught; the engine glides to the
// offset the band's own curve gives.
Answer Commands::Impl::reset_ambient_curve(const Args&) {
  auto changed = change_settings([](Settings& s) { s.ambient_light.points.clear(); });
  // The engine is woken only if the cleared points were saved; otherwise the failed answer goes
  // back and the engine is left undisturbed.
  if (changed) engine.wake();
  return changed;
}

// ---------------------------------------------------------- application --

Answer Commands::Impl::set_autostart(const Args& args) {
  bool enabled = args.boolean("enabled");
  // The registration is changed before the setting, so a failure here leaves start_at_login
  // unchanged instead of saving something that did not happen.
  if (auto set = actions.set_autostart(enabled); !set) {
    return fail(render(Message::StartupSettingFailed, set.error()));
  }
  return change_settings([&](Settings& s) { s.start_at_login = enabled; });
}

Answer Commands::Impl::set_update_checks(const Args& args) {
  bool enabled = args.boolean("enabled");
  auto changed = change_settings([&](Settings& s) { s.updates.check = enabled; }, /*publish=*/false);
  if (!changed) return changed;
  // Published before the check, which may wait on the network, so the switch shows its new
  // position meanwhile. A failed check does not undo the saved choice.
  publisher.publish();
  if (!enabled) return json(nullptr);
  return check_for_updates(args);
}

Answer Commands::Impl::set_update_installs(const Args& args) {
  bool enabled = args.boolean("enabled");
  return change_settings([&](Settings& s) { s.updates.install = enabled; });
}

Answer Commands::Impl::check_for_updates(const Args&) {
  auto found = parts.updates.check();
  // An error is a check that failed; a success may still be empty, meaning there is nothing to
  // report, and is answered with null.
  if (!found) return fail(found.error());
  return *found ? json(**found) : json(nullptr);
}

Answer Commands::Impl::install_update(const Args&) {
  if (Status installed = parts.updates.install(); !installed) return fail(installed.error());
  return json(nullptr);
}

Answer Commands::Impl::set_language(const Args& args) {
  auto language = args.language("language");
  // The message language is not switched here; snapshot_text does that when it builds a snapshot
  // for publication.
  return change_settings([&](Settings& s) { s.language = language; });
}

Answer Commands::Impl::set_theme(const Args& args) {
  auto theme = args.theme("theme");
  return change_settings([&](Settings& s) { s.theme = theme; });
}

Answer Commands::Impl::quit(const Args&) {
  // A failed request goes to the log only, so the caller gets null either way.
  if (auto exit = actions.request_exit(); !exit) kLog.error("failed to exit: {}", exit.error());
  return json(nullptr);
}

Answer Commands::Impl::pause_shortcuts(const Args& args) {
  actions.pause_shortcuts(args.boolean("paused"));
  publisher.publish();  // which binds the shortcuts anew
  return json(nullptr);
}

// -------------------------------------------------------------- windows --

Answer Commands::Impl::open_settings(const Args& args) {
  if (auto shown = windows.open_settings(args.optional_string("section")); !shown) {
    return fail(shown.error());
  }
  return json(nullptr);
}

Answer Commands::Impl::open_panel(const Args&) {
  if (auto shown = windows.open_panel(); !shown) return fail(shown.error());
  return json(nullptr);
}

Answer Commands::Impl::close_popover(const Args& args) {
  if (auto closed = windows.close_popover(args.string("label")); !closed) return fail(closed.error());
  return json(nullptr);
}

Answer Commands::Impl::fit_window(const Args& args) {
  auto label = args.string("label");
  double height = args.number("height");
  auto applied = windows.fit_window(label, height);
  if (!applied) return fail(applied.error());
  // The answer is what the windows part reports back, not the height that was asked for.
  return json(*applied);
}

}  // namespace ambrelle
