#pragma once
// The running program: owns every part and thread of a run, in four groups
// declared in the order they start, each on the ones before it:
//
//   core       the stop-request watcher ("lumo-stop", before any other
//              thread), the single-instance channel (a second launch hands
//              over and ends here), then logging, the banner, the settings
//              and the backend language, and the state with the display
//              worker "lumo-display" and the colour worker "lumo-color"
//              (which runs the colour guard's checks);
//   services   the task pools "lumo-location" (the engine's re-detection),
//              "lumo-network" (location and update commands, the updater's
//              background work) and "lumo-task" (hardware commands,
//              wake-and-publish), the OS location queries, the engine (its
//              thread starts on the loop) and the updater;
//   interface  the shell, the framework and the commands; the channel and
//              the windows start handing commands over;
//   watchers   on the loop, in the setup step, after the windows, start at
//              login and the tray icon: the claim probe and
//              "lumo-claim-watch", then "lumo-engine", "lumo-display-events",
//              "lumo-mainthread-watch" (only for a framework that does not
//              time the work given to its loop), and the first window.
//
// Exit: every way out (the quit command, a stop request, a failed setup
// step, a loop that can no longer take a request) goes through
// leave_neutral(): the colour leaves for good (ExitState), then the engine
// restores every display's own colour. Once the loop is over, further
// requests to stop (a second Ctrl+C, SIGTERM after quit) are left to the
// teardown under way.
// Teardown (~Program): the commands' gate closes, then each group stops in
// reverse (watchers, interface, services, core; within a group its parts in
// reverse), which joins every thread while every part is still there; then
// the groups go by declaration order.
//
// Threading: run() and the destructor on the main thread; the interfaces
// below are called from the engine, the command threads and the pools.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/display_events.hpp"
#include "app/hardware_claim.hpp"
#include "app/instance_channel.hpp"
#include "app/main_thread_watch.hpp"
#include "app/program_environment.hpp"
#include "app/program_platform.hpp"
#include "app/start_at_login.hpp"
#include "commands/commands.hpp"
#include "state/app_state.hpp"
#include "engine/engine.hpp"
#include "state/engine_interfaces.hpp"
#include "location/os_location_query.hpp"
#include "shell/shell.hpp"
#include "support/task_pool.hpp"
#include "updates/updater.hpp"

namespace ambrelle {

class Program final : public StatePublisher,
                      public EngineJobs,
                      public ProgramFacts,
                      public ProgramActions,
                      public UpdaterHost,
                      public InstanceRequests,
                      public FrameworkEvents {
 public:
  // `args`: the program's own name first, then its arguments.
  explicit Program(std::vector<std::string> args);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts, runs the main loop, and returns the process's exit code.
  int run();

  // StatePublisher.
  void publish() override;
  void emit_state() override;
  // EngineJobs.
  Status start_location_detection() override;
  void start_update_check() override;
  void start_update_install() override;
  // ProgramFacts.
  Instant now() override;
  BuildInfo build() override;
  Language system_language() override;
  // ProgramActions.
  Status request_exit() override;
  Status set_autostart(bool enabled) override;
  void reconcile_autostart() override;
  Result<bool> detect_location() override;
  void pause_shortcuts(bool paused) override;
  // InstanceRequests: a second launch, a command from `ambrelle ctl`.
  void show() override;
  void invoke(std::string command, std::string args,
              std::function<void(bool ok, std::string text)> answer) override;
  // UpdaterHost (now() is ProgramFacts').
  bool window_visible() override;
  void forget_guarded_colour() override;
  void leave_for_installer() override;
  // FrameworkEvents; window events and tray clicks go to the shell.
  void on_command(Invocation invocation) override;
  void on_window_event(const std::string& label, WindowEvent event) override;
  void on_exit(int code) override;
  void on_tray_click(TrayClick click) override;
  void on_tray_scroll(int notches) override;
  void on_shortcut(const KeyChord& chord) override;

 private:
  // Start-up up to the loop; an exit code when the run ends there.
  std::optional<int> start_up();
  // The setup step, on the loop. False when start-up must stop.
  bool set_up();
  void open_first_window();
  void refresh_tray();
  void make_updater();
  bool state_listened_to();
  void show_settings_for_second_instance();
  // Every command, from a window or the channel, passes the gate here.
  void dispatch(Invocation invocation);
  void on_stop_request();
  // The wheel's notches heard since the last step, as one step_levels.
  void step_from_wheel();
  // Hands the settings' shortcuts (none while paused) to the framework when
  // they changed since it was last asked; what it made of them goes to the
  // engine's record, then the state is published. Any thread.
  void bind_shortcuts();
  // The commands of the shortcut `chord` runs under the settings of now.
  void run_shortcut(const KeyChord& chord);
  // The location lookup: the OS service (its access request on the main
  // loop), then the IP lookup; stores what it finds.
  Result<bool> detect_location_guarded();
  // The exit sequence. Any thread, any number of times.
  void leave_neutral();
  // Asks the loop to end with `code`; when it cannot, puts the colour back
  // and ends the process here. Does nothing once the run is ending (the
  // loop is over, teardown has begun). Any thread.
  void exit_with(int code);
  // From here on a stop request, a quit or a failed step finds the run
  // already ending and leaves it to the teardown under way.
  void mark_ending();

  class LoopDoor;

  const std::vector<std::string> args_;
  const ProgramEnvironment environment_;
  Signals signals_;
  const std::shared_ptr<LoopDoor> loop_door_;

  // exit_with() runs under this lock, and the run is marked ending under it
  // (when the loop is over, and first thing in teardown), so that a stop
  // request never reaches a part that teardown is taking apart: it either
  // finishes before teardown begins or finds the run ending.
  std::mutex exit_mutex_;
  bool ending_ = false;          // guarded by exit_mutex_
  bool exit_requested_ = false;  // the loop took a request to end; guarded by exit_mutex_
  // Set once the loop runs (the framework takes requests), cleared when it
  // has ended.
  std::atomic<bool> loop_running_{false};
  // The channel's commands go through this gate: open once the commands
  // exist, closed (under the exclusive lock) before teardown, so that no
  // channel thread is inside the commands while they go.
  std::shared_mutex commands_gate_;
  bool commands_open_ = false;    // guarded by commands_gate_
  bool commands_closed_ = false;  // for good, by teardown; guarded by commands_gate_
  // The wheel over the tray icon: notches not yet stepped, and whether a
  // step is under way (a wheel spun faster than the screens take it is
  // stepped in a few larger steps, not queued notch by notch).
  std::atomic<int> wheel_notches_{0};
  std::atomic<bool> wheel_stepping_{false};
  // The wheel has stepped the brightness in this run: the tooltip tells it.
  std::atomic<bool> wheel_used_{false};
  // The shortcuts the framework was last asked to bind, asked under the
  // lock so that the framework takes the requests in the order made; an
  // answer to any request but the latest is dropped.
  std::mutex shortcuts_mutex_;
  std::map<ShortcutAction, KeyChord> shortcuts_asked_;  // guarded by shortcuts_mutex_
  std::atomic<std::uint64_t> shortcuts_request_{0};
  std::atomic<bool> shortcuts_paused_{false};  // none bound while the window records one

  // The parts of a run in groups, declared in the order they start, each
  // group on the ones before it. Teardown stops the groups in reverse (each
  // stops its parts in reverse), which ends every thread while every part is
  // still there; then the groups go, by declaration order.
  struct Core {  // the run's state, what takes stop requests and the channel
    std::unique_ptr<StopRequests> stop_requests;
    std::unique_ptr<InstanceServer> instance;
    std::unique_ptr<AppState> state;  // with the display and colour workers
    void stop();
  };
  struct Services {  // the engine and the work it and the commands hand on
    std::unique_ptr<TaskPool> location_tasks;
    std::unique_ptr<TaskPool> network_tasks;
    std::unique_ptr<TaskPool> hardware_tasks;
    // The OS location service's queries, which the location tasks make.
    std::unique_ptr<OsLocationQueries> os_location;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<UpdateService> update_service;
    std::unique_ptr<UpdateSource> update_source;
    std::unique_ptr<Updater> updater;  // its background work on the network tasks
    void stop();
  };
  struct Interface {  // the windows, the tray and the commands they give
    // The shell outlives the framework: a window event during the
    // framework's teardown still finds it.
    std::shared_ptr<Shell> shell;
    std::unique_ptr<Framework> framework;
    std::unique_ptr<Commands> commands;
    void stop();
  };
  struct Watchers {  // started last, on the loop: they wake the engine
    std::unique_ptr<HardwareClaim> claim;
    std::unique_ptr<DisplayEvents> display_events;
    std::unique_ptr<MainThreadWatch> main_thread;
    void stop();
  };
  Core core_;
  Services services_;
  Interface interface_;
  Watchers watchers_;
};

// Runs the program until it exits; returns the process's exit code.
int run_program(const std::vector<std::string>& args);

}  // namespace ambrelle
