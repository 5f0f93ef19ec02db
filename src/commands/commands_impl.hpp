#pragma once
// Internal to the commands module: the handlers and their shared steps.

#include <map>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "messages/messages.hpp"

namespace ambrelle {

using json = nlohmann::json;
using Answer = Result<json>;

struct Commands::Impl {
  using Handler = Answer (Impl::*)(const Args&);

  Impl(AppState& app_state, CommandParts command_parts);

  Answer execute(std::string_view command, std::string_view args_text);

  // Shared steps.
  Result<std::string> snapshot_text(bool for_publication = false);
  Answer inconsistent() const;
  // Change, normalize, save under the settings lock; then publish unless told not to.
  Answer change_settings(const std::function<void(Settings&)>& change, bool publish = true);
  std::optional<Settings> read_settings();
  // Starts the schedule hold for manualOverrideMinutes from now.
  bool start_hold(std::uint32_t minutes);
  bool end_hold();
  // Wake the engine, then publish, after the answer.
  void wake_and_publish_later();

  // Handlers: state and levels.
  Answer get_state(const Args&);
  Answer app_version(const Args&);
  Answer set_level(const Args&);
  Answer set_all_levels(const Args&);
  Answer step_levels(const Args&);
  Answer set_color_temperature(const Args&);
  Answer reset_color(const Args&);
  Answer pause_warmth(const Args&);
  Answer resume_warmth(const Args&);
  Answer resume_schedule(const Args&);
  Answer save_settings(const Args&);
  Answer factory_reset(const Args&);
  Answer set_follow_sun(const Args&);
  // Location.
  Answer set_auto_location(const Args&);
  Answer set_manual_location(const Args&);
  Answer detect_location_now(const Args&);
  Answer clear_cached_location(const Args&);
  // Displays.
  Answer refresh_displays(const Args&);
  Answer identify_displays(const Args&);
  Answer set_display_managed(const Args&);
  Answer set_driver(const Args&);
  Answer set_display_name(const Args&);
  // Colour apps.
  Answer silence_color_app(const Args&);
  Answer unsilence_color_apps(const Args&);
  Answer reset_ambient_curve(const Args&);
  // Application.
  Answer set_autostart(const Args&);
  Answer set_update_checks(const Args&);
  Answer set_update_installs(const Args&);
  Answer check_for_updates(const Args&);
  Answer install_update(const Args&);
  Answer set_language(const Args&);
  Answer set_theme(const Args&);
  Answer quit(const Args&);
  Answer pause_shortcuts(const Args&);
  // Windows.
  Answer open_settings(const Args&);
  Answer open_panel(const Args&);
  Answer close_popover(const Args&);
  Answer fit_window(const Args&);

  AppState& state;
  CommandParts parts;
  EngineControl& engine;
  StatePublisher& publisher;
  WindowCommands& windows;
  ProgramFacts& facts;
  ProgramActions& actions;
  std::map<std::string_view, Handler> table;
};

}  // namespace ambrelle
