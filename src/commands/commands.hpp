#pragma once
// The named commands the document (and `ambrelle ctl`) call. Each answers one
// JSON value or one human-readable error text in the user's language.
//
// Threading: dispatch() may be called on any thread. Quick commands (settings
// edits, window commands, get_state) run on the calling thread; the ones that
// touch hardware run on the hardware task pool and the ones that wait for the
// network (location, updates) on the network pool, so that neither holds the
// caller and a slow network never delays a level or a colour. Commands reach shared state only through AppState's two locks, taking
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
#include "state/app_state.hpp"
#include "state/engine_interfaces.hpp"
#include "engine/instant.hpp"
#include "bridge/invocation.hpp"
#include "shell/window_commands.hpp"
#include "support/result.hpp"
#include "support/task_pool.hpp"
#include "updates/update_flow.hpp"

namespace ambrelle {

// Facts fixed at build time (app_version).
struct BuildInfo {
  std::string version;
  std::string commit;
  std::optional<Instant> built_at;
};

// What the commands read of the program: its clock, its build and the
// system's language (holds, the snapshot). The program implements it.
class ProgramFacts {
 public:
  virtual Instant now() = 0;
  virtual BuildInfo build() = 0;
  // The system's own answer to "system" language (for the snapshot).
  virtual Language system_language() = 0;

 protected:
  ~ProgramFacts() = default;
};

// What the commands ask the program to do beyond the engine and the
// windows. The program implements it.
class ProgramActions {
 public:
  // Asks the main loop to exit with code 0 through the one exit sequence.
  virtual Status request_exit() = 0;
  virtual Status set_autostart(bool enabled) = 0;
  // Brings the start-at-login registration in line with the settings.
  virtual void reconcile_autostart() = 0;
  // One location resolution, waited for (network). Ok(true) when a location
  // was found and stored, Ok(false) when none could be determined, an error
  // text when the detection did not finish.
  virtual Result<bool> detect_location() = 0;
  // While the settings window records a shortcut (`paused`), the global
  // shortcuts let go of their keys so that the recorder hears them.
  virtual void pause_shortcuts(bool paused) { (void)paused; }

 protected:
  ~ProgramActions() = default;
};

// The parts commands work with. Each must outlive the Commands.
struct CommandParts {
  EngineControl& engine;
  StatePublisher& publisher;
  WindowCommands& windows;
  ProgramFacts& facts;
  ProgramActions& actions;
  TaskPool& hardware_tasks;  // hardware commands and the wake-and-publish step
  TaskPool& network_tasks;   // location and update commands
  UpdateFlow& updates;       // check_for_updates, install_update
};

class Commands {
 public:
  Commands(AppState& state, CommandParts parts);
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

  // Where a command runs.
  enum class Runs { Here, OnHardwareTasks, OnNetworkTasks };
  static Runs where_runs(std::string_view command);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ambrelle
