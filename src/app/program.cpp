// The program's start-up, run and exit; the order is stated in program.hpp.

#include "app/program.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <fmt/core.h>

#include "ambient/ambient_sensor.hpp"
#include "app/build_info.hpp"
#include "commands/shortcut_calls.hpp"
#include "config/language.hpp"
#include "config/user_folders.hpp"
#include "location/location.hpp"
#include "messages/messages.hpp"
#include "support/log.hpp"
#include "support/log_setup.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib"};

// How long a second launch waits for the running instance to take the
// hand-over, which it answers at once.
constexpr std::chrono::seconds kHandOverLimit{15};

bool has_argument(const std::vector<std::string>& args, std::string_view wanted) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == wanted) return true;
  }
  return false;
}

std::optional<Instant> build_time_value() {
  std::string_view digits = build_time();
  if (digits.size() != 10) return std::nullopt;
  Instant value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value == 0 ? std::nullopt : std::optional<Instant>(value);
}

// What the tray's tooltip needs from the engine's live record; the displays'
// brightness `with_brightness`.
TrayFacts tray_facts(const EngineStatus& status, bool with_brightness) {
  TrayFacts facts;
  facts.hold = status.hold();
  facts.colour_displays = status.accepting_colour();
  facts.update_version = status.updates().available;
  facts.update_downloading = status.updates().stage == UpdateStatus::Stage::Downloading;
  if (with_brightness) {
    for (const auto& display : status.displays()) {
      if (auto percent = status.level({display.id, Metric::Brightness}))
        facts.brightness_percents.push_back(*percent);
    }
  }
  return facts;
}

}  // namespace

// The main loop as the OS location query reaches it: a query may still run
// between the end of the loop and the teardown that stops it, so it posts
// through this door, open only while the loop runs (closed under its lock
// when the loop is over).
class Program::LoopDoor {
 public:
  void open(Framework& framework) {
    std::lock_guard lock(mutex_);
    framework_ = &framework;
  }
  void close() {
    std::lock_guard lock(mutex_);
    framework_ = nullptr;
  }
  bool post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    return framework_ != nullptr && framework_->post(std::move(task));
  }

 private:
  std::mutex mutex_;
  Framework* framework_ = nullptr;  // guarded by mutex_; set while the loop runs
};

Result<bool> Program::detect_location_guarded() {
  LocationSources sources;
  sources.os = [this] { return services_.os_location->query(); };
  // Each request in a child process where the platform's client would stay
  // loaded here.
  sources.http = [] { return make_child_http_client(); };
  try {
    return detect_and_store(core_.state->settings, sources, now());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Program::Program(std::vector<std::string> args)
    : args_(std::move(args)),
      environment_(ProgramEnvironment::read()),
      loop_door_(std::make_shared<LoopDoor>()) {}

Program::~Program() {
  // A stop request from now on leaves the run to this teardown.
  mark_ending();
  // The channel and the windows stop handing commands over before anything
  // they use stops.
  {
    std::unique_lock gate(commands_gate_);
    commands_open_ = false;
    commands_closed_ = true;
  }
  watchers_.stop();
  interface_.stop();
  services_.stop();
  core_.stop();
}

void Program::Watchers::stop() {
  if (main_thread) main_thread->stop();
  if (display_events) display_events->stop();
  if (claim) claim->stop();
}

void Program::Interface::stop() {
  // The shell's helpers; the framework's own threads end with it, and the
  // loop that takes its requests is over by now.
  if (shell) shell->stop();
}

void Program::Services::stop() {
  // The engine's thread hands work to the pools, so it ends first.
  if (engine) engine->stop();
  // A location query under way is cancelled, so the task waiting for it
  // goes on at once.
  if (os_location) os_location->stop();
  // The pools finish what they were given (commands answer, a location
  // lookup ends, the updater's background work); their tasks publish
  // through the framework, which is still there.
  for (auto* pool : {hardware_tasks.get(), network_tasks.get(), location_tasks.get()}) {
    if (pool != nullptr) pool->stop();
  }
}

void Program::Core::stop() {
  if (state) {
    // The colour worker and its guard, then the display worker.
    if (state->colour) state->colour->stop();
    if (state->displays) state->displays->stop();
  }
  if (instance) instance->stop();
  if (stop_requests) stop_requests->stop();
}

int run_program(const std::vector<std::string>& args) {
  Program program(args);
  return program.run();
}

int Program::run() {
  if (auto ended = start_up()) return *ended;

  int code = interface_.framework->run([this] {
    loop_running_.store(true);
    loop_door_->open(*interface_.framework);
    if (!set_up()) exit_with(1);
  });
  mark_ending();
  loop_door_->close();
  loop_running_.store(false);
  return code;
}

std::optional<int> Program::start_up() {
  // Ctrl+C and termination requests end the run like the quit command.
  core_.stop_requests = StopRequests::watch([this] { on_stop_request(); });

  // One instance per user: a second launch hands over and ends, before it
  // does anything else.
  auto folder = instance_folder();
  if (!folder) {
    std::fprintf(stderr, "Ambrelle failed to start: %s\n", folder.error().c_str());
    return 1;
  }
  bool another = false;
  auto server = InstanceServer::start(*folder, *this, another);
  if (!server) {
    if (!another) {
      std::fprintf(stderr, "Ambrelle failed to start: %s\n", server.error().c_str());
      return 1;
    }
    auto shown = instance_request(*folder, R"({"kind":"show"})", [](std::string_view) { return false; },
                                  kHandOverLimit);
    if (shown) {
      std::puts("Ambrelle is already running; its settings are shown.");
      return 0;
    }
    if (shown.error().kind == RequestError::Kind::NotRunning) {
      std::fprintf(stderr, "Ambrelle failed to start: another instance is running, but it cannot be reached: %s\n",
                   shown.error().text.c_str());
    } else {
      std::fprintf(stderr, "Ambrelle is already running but %s\n", shown.error().text.c_str());
    }
    return 1;
  }
  core_.instance = std::move(*server);

  // Logging next, so the banner and the settings path open every run's log.
  auto level = log::level_from_env(environment_.log_level ? environment_.log_level->c_str() : nullptr);
  auto logs = log_folder_path();
  Status logging = logs ? log::configure(level, *logs) : Status(fail(logs.error()));
  kLog.info("Ambrelle {}", version_banner(kVersion, build_revision(), build_time()));
  if (!logging) kLog.warn("logging to standard output only: {}", logging.error());

  auto settings_file = settings_file_path();
  if (!settings_file) {
    kLog.error("Ambrelle failed to start: {}", settings_file.error());
    return 1;
  }
  SettingsStore store = SettingsStore::load(*settings_file);
  const bool tint_left = store.settings().color_applied;
  set_current_language(resolve_language(store.settings().language));

  const char* fake_displays =
      environment_.fake_displays ? environment_.fake_displays->c_str() : nullptr;
  auto displays = DisplayService::start(signals_.held_elsewhere,
                                        [fake_displays] { return select_display_backend(fake_displays); });
  if (!displays) {
    kLog.error("{}", displays.error());
    return 1;
  }
  auto colour = ColorService::start(signals_.held_elsewhere, signals_.exiting.flag(),
                                    [fake_displays, trust_card_ramp = !tint_left] {
                                      return select_color_backend(fake_displays, trust_card_ramp);
                                    });
  if (!colour) {
    kLog.error("{}", colour.error());
    return 1;
  }
  core_.state = std::make_unique<AppState>(signals_, std::move(store));
  core_.state->displays = std::move(*displays);
  core_.state->colour = std::move(*colour);
  // Off until the settings switch it on; the engine starts the sensor then.
  core_.state->ambient = std::make_unique<AmbientLight>(platform_ambient_sensor());

  // Hardware commands and network lookups never wait for each other.
  auto location = TaskPool::start("lumo-location", 1);
  auto network = TaskPool::start("lumo-network", 2);
  auto hardware = TaskPool::start("lumo-task", 2);
  if (!location || !network || !hardware) {
    kLog.error("Ambrelle failed to start: the task threads must start");
    return 1;
  }
  // The access request is made on the main loop, through its door, where
  // the system wants it there.
  services_.os_location = std::make_unique<OsLocationQueries>(
      os_geolocation_api(),
      [door = loop_door_](std::function<void()> task) { return door->post(std::move(task)); },
      OS_LOCATION_WAIT, os_query_pending, os_geolocation_platform());
  services_.location_tasks = std::move(*location);
  services_.network_tasks = std::move(*network);
  services_.hardware_tasks = std::move(*hardware);

  {
    // The exit sequence reaches the engine under this lock.
    std::lock_guard lock(exit_mutex_);
    services_.engine = std::make_unique<Engine>(*core_.state, *this, *this);
  }
  make_updater();

  // The shell first: the framework hands it the tray's clicks and the
  // windows' events from the start, and until it is gone.
  interface_.shell = Shell::create({.pin_popovers = environment_.pin_panel.has_value(),
                                    .tray_click_after_focus_loss = tray_click_after_focus_loss(args_)});
  auto made = make_program_framework(*this, args_);
  if (!made) {
    kLog.error("Ambrelle failed to start: {}", made.error());
    return 1;
  }
  interface_.framework = std::move(*made);
  interface_.commands = std::make_unique<Commands>(
      *core_.state, CommandParts{*services_.engine, *this, *interface_.shell, *this, *this,
                                 *services_.hardware_tasks, *services_.network_tasks, *services_.updater});
  {
    std::unique_lock gate(commands_gate_);
    commands_open_ = true;
  }
  watchers_.claim = std::make_unique<HardwareClaim>(signals_.held_elsewhere, claim_lock_path());
  watchers_.display_events = std::make_unique<DisplayEvents>(
      signals_.displays_moved, signals_.displays_woke, [this] { services_.engine->wake(); },
      environment_.fake_displays.has_value());
  return std::nullopt;
}

bool Program::set_up() {
  for (const auto& options : program_windows()) {
    if (auto window = interface_.framework->create_window(options); !window) {
      kLog.error("cannot create the {} window: {}", options.label, window.error());
    }
  }
  reconcile_start_at_login(core_.state->settings, *interface_.framework);
  if (auto built = interface_.shell->install(*interface_.framework); !built) {
    kLog.error("Ambrelle failed to start: {}", built.error());
    return false;
  }
  refresh_tray();
  bind_shortcuts();
  watchers_.claim->probe_at_startup();
  // The screens came back: look at them again, move to the targets, show it.
  auto screens_back = [this] {
    services_.engine->rescan();
    services_.engine->wake();
    publish();
  };
  if (auto watching = watchers_.claim->start_watcher(screens_back); !watching) {
    kLog.warn("could not watch for other instances: {}", watching.error());
  }
  if (auto started = services_.engine->start(); !started) {
    kLog.error("{}", started.error());
    return false;
  }
  if (auto started = watchers_.display_events->start(); !started) {
    kLog.error("the display events thread must start");
    return false;
  }
  // A framework that times what its loop is given reports a stall itself,
  // without a thread waking it every second.
  if (!interface_.framework->times_its_loop()) {
    auto watch = MainThreadWatch::start(
        [this](std::function<void()> task) { return interface_.framework->post(std::move(task)); });
    if (watch) {
      watchers_.main_thread = std::move(*watch);
    } else {
      kLog.warn("could not watch the main thread: {}", watch.error());
    }
  }
  open_first_window();
  return true;
}

// Settings when asked for, a pinned popover, or the panel (not at login).
void Program::open_first_window() {
  const auto& pinned = environment_.pin_panel;
  if (has_argument(args_, "--settings")) {
    (void)interface_.shell->open_settings(std::nullopt);
  } else if (pinned == "menu") {
    interface_.shell->popovers().open_menu(interface_.shell->tray().anchor());
  } else if (pinned || !has_argument(args_, "--autostart")) {
    interface_.shell->popovers().open_panel(interface_.shell->tray().anchor());
  }
}

void Program::show() {
  std::shared_lock gate(commands_gate_);
  if (commands_open_ && loop_running_.load()) {
    (void)interface_.framework->post([this] { show_settings_for_second_instance(); });
  }
}

void Program::show_settings_for_second_instance() {
  if (!interface_.shell->installed()) return;
  kLog.info("a second instance was started; showing settings instead");
  (void)interface_.shell->open_settings(std::nullopt);
}

void Program::invoke(std::string command, std::string args,
                     std::function<void(bool, std::string)> answer) {
  Invocation invocation;
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  invocation.resolve = [answer](std::string value) { answer(true, std::move(value)); };
  invocation.reject = [answer](std::string error) { answer(false, std::move(error)); };
  dispatch(std::move(invocation));
}

void Program::dispatch(Invocation invocation) {
  std::shared_lock gate(commands_gate_);
  if (!commands_open_) {
    invocation.reject(commands_closed_ ? "Ambrelle is stopping" : "Ambrelle is still starting");
    return;
  }
  interface_.commands->dispatch(std::move(invocation));
}

void Program::on_command(Invocation invocation) {
  dispatch(std::move(invocation));
}

// The shell is made before the framework and goes after it.
void Program::on_window_event(const std::string& label, WindowEvent event) {
  // A settings window closed while it recorded a shortcut gives the keys back.
  if (label == "settings" && event == WindowEvent::CloseRequested &&
      shortcuts_paused_.exchange(false)) {
    services_.hardware_tasks->run([this] { publish(); });
  }
  interface_.shell->on_window_event(label, event);
}

void Program::on_tray_click(TrayClick click) {
  interface_.shell->on_tray_click(click);
}

void Program::on_tray_scroll(int notches) {
  bool wheel = false;
  if (auto settings = core_.state->settings.lock()) wheel = (*settings)->settings().tray_wheel;
  if (!wheel) return;
  wheel_used_ = true;
  wheel_notches_ += notches;
  if (!wheel_stepping_.exchange(true)) step_from_wheel();
}

void Program::step_from_wheel() {
  const int notches = std::clamp(wheel_notches_.exchange(0), -100, 100);
  if (notches == 0) {
    wheel_stepping_ = false;
    // Notches heard between the exchange and now are not left behind.
    if (wheel_notches_.load() != 0 && !wheel_stepping_.exchange(true)) step_from_wheel();
    return;
  }
  Invocation step;
  step.command = "step_levels";
  step.args = fmt::format(R"({{"metric":"brightness","steps":{}}})", notches);
  step.resolve = [this](std::string) { step_from_wheel(); };
  step.reject = [this](std::string error) {
    kLog.warn("the wheel over the tray icon could not change the brightness: {}", error);
    step_from_wheel();
  };
  dispatch(std::move(step));
}

void Program::on_shortcut(const KeyChord& chord) {
  // Off the framework's loop: the commands may save the settings or wait
  // for the screens.
  services_.hardware_tasks->run([this, chord] { run_shortcut(chord); });
}

void Program::run_shortcut(const KeyChord& chord) {
  std::optional<ShortcutAction> action;
  std::vector<CommandCall> calls;
  Settings settings;
  if (auto held = core_.state->settings.lock()) {
    settings = (*held)->settings();
  } else {
    return;
  }
  for (const auto& [bound, bound_chord] : settings.shortcuts) {
    if (bound_chord == chord) action = bound;
  }
  if (!action) return;  // released since it was pressed
  {
    auto status = core_.state->status.lock();
    if (!status) return;
    calls = shortcut_calls(*action, settings, **status);
  }
  kLog.debug("shortcut {} pressed: {}", key_chord_text(chord), shortcut_action_name(*action));
  for (auto& call : calls) {
    Invocation invocation;
    invocation.command = std::move(call.command);
    invocation.args = std::move(call.args);
    invocation.resolve = [](std::string) {};
    invocation.reject = [action = *action](std::string error) {
      kLog.warn("the shortcut for {} did not work: {}", shortcut_action_name(action), error);
    };
    dispatch(std::move(invocation));
  }
}

void Program::pause_shortcuts(bool paused) {
  shortcuts_paused_ = paused;
}

void Program::bind_shortcuts() {
  std::map<ShortcutAction, KeyChord> wanted;
  if (auto held = core_.state->settings.lock()) {
    if (!shortcuts_paused_.load()) wanted = (*held)->settings().shortcuts;
  } else {
    return;
  }
  std::lock_guard lock(shortcuts_mutex_);
  if (wanted == shortcuts_asked_) return;
  shortcuts_asked_ = wanted;
  const std::uint64_t request = ++shortcuts_request_;
  std::vector<KeyChord> chords;
  for (const auto& [action, chord] : wanted) chords.push_back(chord);
  interface_.framework->bind_shortcuts(
      std::move(chords), [this, request, wanted](std::vector<ShortcutState> states) {
        if (request != shortcuts_request_.load() || states.size() != wanted.size()) return;
        std::map<ShortcutAction, ShortcutBinding> bindings;
        std::size_t i = 0;
        for (const auto& [action, chord] : wanted) {
          bindings[action] = {chord, states[i++]};
          if (bindings[action].state == ShortcutState::HeldElsewhere) {
            kLog.warn("another program holds {}; the shortcut for {} is not bound",
                      key_chord_text(chord), shortcut_action_name(action));
          }
        }
        if (auto status = core_.state->status.lock()) (*status)->set_shortcuts(std::move(bindings));
        services_.hardware_tasks->run([this] { publish(); });
      });
}

void Program::on_exit(int) {
  leave_neutral();
}

// ------------------------------------------------------------------ exit --

void Program::leave_neutral() {
  // The guard stops putting colour back, then the engine restores neutral
  // colour (not while another process holds the screens).
  signals_.exiting.leave_for_good();
  // On the loop, or under the exit lock before teardown began: the engine
  // is not going anywhere meanwhile.
  if (services_.engine && !signals_.held_elsewhere.load()) services_.engine->restore_all();
}

void Program::exit_with(int code) {
  std::lock_guard lock(exit_mutex_);
  // Once the loop has taken a request to end, the next (a second Ctrl+C)
  // has nothing to add.
  if (ending_ || exit_requested_) return;
  if (loop_running_.load() && interface_.framework->request_exit(code)) {
    exit_requested_ = true;
    return;
  }
  // Nothing will take the request: this is the end of the run.
  leave_neutral();
  std::fflush(nullptr);
  std::_Exit(code);
}

void Program::mark_ending() {
  std::lock_guard lock(exit_mutex_);
  ending_ = true;
}

void Program::on_stop_request() {
  exit_with(0);
}

Status Program::request_exit() {
  exit_with(0);
  return {};
}

// --------------------------------------------------------------- publish --

// A snapshot is built only for a document or a `ctl --events` follower that
// takes it: the engine publishes every few seconds, mostly to nobody. A
// document that opens later asks for the state itself.
bool Program::state_listened_to() {
  return interface_.framework->documents_listening() || core_.instance->has_followers();
}

void Program::emit_state() {
  if (!state_listened_to()) return;
  auto text = interface_.commands->state_json(/*for_publication=*/false);
  if (!text) return;
  interface_.framework->emit_all("lumo://state", *text);
  core_.instance->broadcast("lumo://state", *text);
}

void Program::publish() {
  bind_shortcuts();
  if (state_listened_to()) {
    auto text = interface_.commands->state_json(/*for_publication=*/true);
    if (text) {
      interface_.framework->emit_all("lumo://state", *text);
      core_.instance->broadcast("lumo://state", *text);
    }
  } else {
    // What publishing does besides the event: the backend's language
    // follows the settings' at once.
    std::optional<LanguageChoice> choice;
    if (auto settings = core_.state->settings.lock()) choice = (*settings)->settings().language;
    if (choice) {
      set_current_language(*choice == LanguageChoice::System
                               ? system_language()
                               : resolve_language(*choice, std::nullopt));
    }
  }
  refresh_tray();
}

// The tray's tooltip and badge from the settings and the engine's record.
void Program::refresh_tray() {
  if (!interface_.shell->installed()) return;
  // The tooltip is made under both locks (settings first) rather than from
  // a copy of the settings: this runs every few seconds for the program's
  // whole life.
  std::string tooltip;
  bool update_available = false;
  {
    auto settings = core_.state->settings.lock();
    if (!settings) return;
    auto status = core_.state->status.lock();
    if (!status) return;
    const Settings& current = (*settings)->settings();
    // Once the wheel over the icon has moved the brightness, the icon tells
    // where it is; a user who never turns it sees no more than before.
    const TrayFacts facts = tray_facts(**status, wheel_used_.load() && current.tray_wheel);
    tooltip = tray_tooltip(current, facts, now(), current_language());
    update_available = facts.update_version.has_value();
  }
  interface_.shell->tray().refresh(tooltip, update_available);
}

// -------------------------------------------------------------- services --

Status Program::start_location_detection() {
  // The engine has set location_running; the task clears it when done.
  services_.location_tasks->run([this] {
    if (detect_location_guarded().value_or(false)) publish();
    signals_.location_running.store(false);
  });
  return {};
}

void Program::make_updater() {
  services_.update_service =
      std::make_unique<UpdateService>(built_in_update_config(), [] { return make_child_http_client(); });
  services_.update_source = std::make_unique<ServiceUpdateSource>(*services_.update_service, std::string(kVersion));
  services_.updater = std::make_unique<Updater>(core_.state->status, signals_.exiting, *this, *services_.engine,
                                       *services_.update_source, *services_.network_tasks, *this);
}

bool Program::window_visible() {
  if (!loop_running_.load()) return false;
  for (const auto& window : interface_.framework->windows()) {
    if (window->visible().value_or(false)) return true;
  }
  return false;
}

void Program::forget_guarded_colour() {
  for (const auto& id : core_.state->colour->guarded_ids()) core_.state->colour->forget(id);
}

void Program::leave_for_installer() {
  exit_with(0);
}

void Program::start_update_check() {
  services_.updater->start_background_check();
}
void Program::start_update_install() {
  services_.updater->start_automatic_install();
}

Instant Program::now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

BuildInfo Program::build() {
  return {std::string(kVersion), std::string(build_revision()), build_time_value()};
}

Language Program::system_language() {
  return resolve_language(LanguageChoice::System);
}

Status Program::set_autostart(bool enabled) {
  return interface_.framework->set_autostart(enabled);
}

void Program::reconcile_autostart() {
  reconcile_start_at_login(core_.state->settings, *interface_.framework);
}

Result<bool> Program::detect_location() {
  return detect_location_guarded();
}

}  // namespace ambrelle
