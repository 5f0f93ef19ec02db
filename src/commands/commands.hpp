#pragma once
// The named commands the document (and `ambrelle ctl`) call. Each answers one
// JSON value or one human-readable error text in the user's language.
//
// Threading: dispatch() may be called on any thread. Quick commands (settings
// edits, window commands, get_state) run on the calling thread; the ones that
// touch hardware or the network run on a background task so the caller is not
// held. Commands reach shared state only through AppState's two locks, taking
// one at a time (settings first when a command needs both in turn), and never
// hold a lock while waiting for a worker, the network or the framework.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "color_service/color_service.hpp"
#include "config/language.hpp"
#include "engine/app_state.hpp"
#include "engine/instant.hpp"
#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle {

// Facts fixed at build time (app_version).
struct BuildInfo {
  std::string version;
  std::string commit;
  std::optional<Instant> built_at;
};

// What commands need from the rest of the program; each part fills its own.
struct CommandServices {
  BuildInfo build;
  std::function<Instant()> now;
  // Build a snapshot, emit it to every window, refresh the tray.
  std::function<void()> publish;
  // Runs `task` on a background thread (the worker pool).
  std::function<void(std::function<void()> task)> run_in_background;

  // The engine.
  std::function<void()> wake_engine;
  std::function<bool()> rescan;  // false when the display worker is gone
  std::function<void()> restore_all_colour;
  std::function<void(const DisplayId& id, std::uint16_t kelvin, ColorOutcome outcome)> record_colour;
  std::function<void(const std::optional<DisplayId>& id)> forget_colour;

  // Location: one resolution, waited for. Ok(true) when a location was found
  // and stored, Ok(false) when none could be determined, an error text when
  // the detection did not finish.
  std::function<Result<bool>()> detect_location;

  // Updates: the version available after one check (or nothing), and the install.
  std::function<Result<std::optional<std::string>>()> check_for_updates;
  std::function<Status()> install_update;

  // Windows and the application.
  std::function<Status(bool enabled)> set_autostart;
  // Brings the start-at-login registration in line with the settings.
  std::function<void()> reconcile_autostart;
  std::function<Status()> request_exit;
  std::function<void(std::optional<std::string> section)> open_settings;
  std::function<void()> open_panel;
  std::function<void(const std::string& label)> close_popover;
  std::function<double(const std::string& label, double height)> fit_window;
  std::function<Status(const std::vector<hw_display::DisplayInfo>& displays)> identify_displays;

  // The system's own answer to "system" language (for the snapshot).
  std::function<Language()> system_language;
};

class Commands {
 public:
  Commands(AppState& state, CommandServices services);
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Runs the command and answers through the invocation.
  void dispatch(Invocation invocation);

  // Runs the command on the calling thread and returns its JSON answer.
  Result<std::string> call(std::string_view command, std::string_view args_json);

  // The snapshot, as get_state answers it; fails when a lock is poisoned.
  // For a publication the backend's message language follows the snapshot's
  // locale, set before the locks are released.
  Result<std::string> state_json(bool for_publication = false);

  // Whether a command runs off the calling thread.
  static bool runs_in_background(std::string_view command);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ambrelle
