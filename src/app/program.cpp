// The program's start-up, run and exit: builds the shared state, the
// workers, the framework and its hooks in their fixed order, then runs the
// main loop until an exit request with a code.
//
// Threading: everything here runs on the main thread except the hooks the
// framework and the instance channel call (commands on their own threads) and
// the background tasks, which run on the task pool.

#include "app/program.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "app/build_info.hpp"
#include "app/display_events.hpp"
#include "app/hardware_claim.hpp"
#include "app/instance_channel.hpp"
#include "app/instance_protocol.hpp"
#include "app/main_thread_watch.hpp"
#include "app/program_platform.hpp"
#include "app/start_at_login.hpp"
#include "commands/commands.hpp"
#include "config/language.hpp"
#include "config/user_folders.hpp"
#include "engine/engine.hpp"
#include "location/location.hpp"
#include "shell/messages.hpp"
#include "shell/shell.hpp"
#include "support/log.hpp"
#include "support/log_setup.hpp"
#include "support/thread_name.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib"};

// Runs background tasks (slow commands, the wake-and-publish step) on a few
// threads of its own, first in, first out. Lives as long as the program.
class TaskPool {
 public:
  explicit TaskPool(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        set_current_thread_name("lumo-task");
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
          }
          task();
        }
      });
    }
  }
  ~TaskPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  void run(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

Instant unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

// What the tray's tooltip needs from the engine's live record.
TrayFacts tray_facts(const EngineStatus& status) {
  TrayFacts facts;
  facts.hold_active = status.hold.active;
  facts.hold_until = status.hold.until;
  for (const auto& display : status.color_displays) {
    if (display.accepts_color) facts.colour_displays.push_back(display.id);
  }
  facts.update_version = status.updates.available;
  facts.update_downloading = status.updates.stage == UpdateStatus::Stage::Downloading;
  return facts;
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  static Signals signals;
  // Set once start-up has built them; the channel answers "starting" before.
  static std::atomic<Commands*> ready_commands{nullptr};
  static std::unique_ptr<Framework> framework;
  static std::atomic<bool> framework_ready{false};
  static std::shared_ptr<Shell> shell;
  static auto second_instance = [] {
    if (!shell->installed()) return;
    kLog.info("a second instance was started; showing settings instead");
    shell->popovers().open_settings(std::nullopt);
  };

  // Ctrl+C and termination requests end the run like the quit command; before
  // the framework runs there is nothing to put back.
  // Before any other thread starts, so that none of them takes the requests.
  watch_stop_requests([] {
    if (!framework_ready.load() || !framework->request_exit(0)) std::_Exit(1);
  });
  static TaskPool pool(2);

  // One instance per user: a second launch hands over and ends, before it
  // does anything else.
  auto folder = instance_folder();
  if (!folder) {
    std::fprintf(stderr, "Ambrelle failed to start: %s\n", folder.error().c_str());
    return 1;
  }
  InstanceServer::Handlers channel;
  // Posted to the loop: the windows and the tray exist once it runs.
  channel.show = [] {
    if (framework_ready.load()) framework->post(second_instance);
  };
  channel.invoke = [](std::string command, std::string arguments,
                      std::function<void(bool, std::string)> answer) {
    Commands* commands = ready_commands.load();
    if (commands == nullptr) return answer(false, "Ambrelle is still starting");
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.args = std::move(arguments);
    invocation.resolve = [answer](std::string value) { answer(true, std::move(value)); };
    invocation.reject = [answer](std::string error) { answer(false, std::move(error)); };
    commands->dispatch(std::move(invocation));
  };
  bool another = false;
  auto server = InstanceServer::start(*folder, channel, another);
  if (!server) {
    if (another && instance_request(*folder, R"({"kind":"show"})", [](std::string_view) { return false; })) {
      return 0;
    }
    std::fprintf(stderr, "Ambrelle failed to start: %s\n", server.error().c_str());
    return 1;
  }
  static std::unique_ptr<InstanceServer> instance = std::move(*server);

  // Logging next, so the banner and the settings path open every run's log.
  auto level = log::level_from_env(std::getenv("LUMO_LOG"));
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

  auto displays = DisplayService::start(signals.held_elsewhere);
  if (!displays) {
    kLog.error("{}", displays.error());
    return 1;
  }
  auto colour = ColorService::start(signals.held_elsewhere, signals.exiting,
                                    color_backend_from_environment(!tint_left));
  if (!colour) {
    kLog.error("{}", colour.error());
    return 1;
  }
  // Lives until the process ends: threads are not joined at exit.
  static AppState* state = new AppState(signals, std::move(store));
  state->displays = std::move(*displays);
  state->colour = std::move(*colour);

  static std::unique_ptr<Commands> commands;
  static std::unique_ptr<Engine> engine;

  // The state event to every window and every `ctl --events` follower.
  static auto emit_state = [](bool for_publication) {
    auto text = commands->state_json(for_publication);
    if (!text) return;
    framework->emit_all("lumo://state", *text);
    instance->broadcast("lumo://state", *text);
  };
  // The tray's tooltip and badge from the settings and the engine's record.
  static auto refresh_tray = [] {
    if (!shell->installed()) return;
    Settings settings;
    {
      auto held = state->settings.lock();
      if (!held) return;
      settings = (*held)->settings();
    }
    TrayFacts facts;
    {
      auto status = state->status.lock();
      if (!status) return;
      facts = tray_facts(**status);
    }
    shell->tray().refresh(settings, facts, unix_now());
  };
  static auto publish = [] {
    emit_state(/*for_publication=*/true);
    refresh_tray();
  };

  shell = Shell::create({.pin_popovers = std::getenv("LUMO_PIN_PANEL") != nullptr});
  // The exit sequence: the guard stops putting colour back, then the engine
  // restores neutral colour (not while another process holds the screens).
  static auto leave_neutral = [] {
    signals.exiting.store(true);
    if (!signals.held_elsewhere.load()) engine->restore_all();
  };
  FrameworkHooks hooks;
  hooks.on_command = [](Invocation invocation) { commands->dispatch(std::move(invocation)); };
  hooks.on_exit = [](int) { leave_neutral(); };
  hooks.on_second_instance = second_instance;
  shell->connect(hooks);
  auto made = make_program_framework(std::move(hooks), args);
  if (!made) {
    kLog.error("Ambrelle failed to start: {}", made.error());
    return 1;
  }
  framework = std::move(*made);
  framework_ready.store(true);

  static const StartAtLoginService start_at_login{
      [] { return framework->autostart_registered(); },
      [](bool enabled) { return framework->set_autostart(enabled); }};

  CommandServices services;
  services.build = {std::string(kVersion), std::string(build_revision()), build_time_value()};
  services.now = unix_now;
  services.publish = publish;
  services.run_in_background = [](std::function<void()> task) { pool.run(std::move(task)); };
  services.wake_engine = [] { engine->wake(); };
  services.rescan = [] { return engine->rescan(); };
  services.restore_all_colour = [] { engine->restore_all(); };
  services.record_colour = [](const DisplayId& id, std::uint16_t kelvin, ColorOutcome outcome) {
    engine->record_colour(id, kelvin, outcome);
  };
  services.forget_colour = [](const std::optional<DisplayId>& id) {
    if (id) {
      engine->forget_colour(*id);
    } else {
      engine->forget_all_colours();
    }
  };
  services.set_autostart = start_at_login.set;
  services.reconcile_autostart = [] { reconcile_start_at_login(state->settings, start_at_login); };
  // A loop that cannot take the request any more: put the colour back and
  // end here.
  services.request_exit = []() -> Status {
    if (framework->request_exit(0)) return {};
    leave_neutral();
    std::fflush(nullptr);
    std::_Exit(0);
  };
  services.open_settings = [](std::optional<std::string> section) {
    shell->popovers().open_settings(section);
  };
  services.open_panel = [] { shell->popovers().open_panel_from_menu(); };
  services.close_popover = [](const std::string& label) { shell->popovers().close(label); };
  services.fit_window = [](const std::string& label, double height) {
    return shell->popovers().fit(label, height);
  };
  services.identify_displays = [](const std::vector<hw_display::DisplayInfo>& known) -> Status {
    std::vector<std::string> names;
    for (const auto& display : known) names.push_back(display.name);
    shell->identify().show(names);
    return {};
  };
  services.detect_location = []() -> Result<bool> {
    try {
      return detect_and_store(state->settings, LocationSources{}, unix_now());
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  services.system_language = [] { return resolve_language(LanguageChoice::System); };
  commands = std::make_unique<Commands>(*state, std::move(services));

  EngineHooks engine_hooks;
  engine_hooks.publish = publish;
  engine_hooks.emit_state = [] { emit_state(/*for_publication=*/false); };
  // The engine has set location_running; the thread clears it when done.
  engine_hooks.start_location_detection = []() -> Status {
    try {
      std::thread([] {
        set_current_thread_name("lumo-location");
        if (detect_and_store(state->settings, LocationSources{}, unix_now())) publish();
        signals.location_running.store(false);
      }).detach();
    } catch (const std::system_error& e) {
      return fail(e.what());
    }
    return {};
  };
  engine = std::make_unique<Engine>(*state, std::move(engine_hooks));

  ready_commands.store(commands.get());

  HardwareClaim claim(signals.held_elsewhere, claim_lock_path());
  DisplayEvents display_events(signals.displays_moved, [] { engine->wake(); });

  int code = framework->run([&] {
    for (const auto& options : program_windows()) {
      if (auto window = framework->create_window(options); !window) {
        kLog.error("cannot create the {} window: {}", options.label, window.error());
      }
    }
    reconcile_start_at_login(state->settings, start_at_login);
    if (auto built = shell->install(*framework); !built) {
      kLog.error("Ambrelle failed to start: {}", built.error());
      std::exit(1);
    }
    refresh_tray();
    claim.probe_at_startup();
    // The screens came back: look at them again, move to the targets, show it.
    auto screens_back = [] {
      engine->rescan();
      engine->wake();
      publish();
    };
    if (auto watching = claim.start_watcher(screens_back); !watching) {
      kLog.warn("could not watch for other instances: {}", watching.error());
    }
    if (auto started = engine->start(); !started) {
      kLog.error("{}", started.error());
      std::exit(1);
    }
    if (auto started = display_events.start(); !started) {
      kLog.error("the display events thread must start");
      std::exit(1);
    }
    try {
      std::thread([] {
        set_current_thread_name("lumo-mainthread-watch");
        watch_main_thread([](std::function<void()> task) { return framework->post(std::move(task)); },
                          WatchClock::system());
      }).detach();
    } catch (const std::system_error& e) {
      kLog.warn("could not watch the main thread: {}", e.what());
    }

    // The first window: settings when asked for, a pinned popover, or the panel.
    const char* pinned = std::getenv("LUMO_PIN_PANEL");
    if (has_argument(args, "--settings")) {
      shell->popovers().open_settings(std::nullopt);
    } else if (pinned != nullptr && std::string_view(pinned) == "menu") {
      shell->popovers().open_menu(shell->tray().anchor());
    } else if (pinned != nullptr || !has_argument(args, "--autostart")) {
      shell->popovers().open_panel(shell->tray().anchor());
    }
  });
  if (code == Framework::kRestartCode) {
    instance.reset();  // the next run takes the channel over
    if (auto started = start_again(args); !started) {
      kLog.error("could not start again: {}", started.error());
      return 1;
    }
    return 0;
  }
  return code;
}

}  // namespace ambrelle
