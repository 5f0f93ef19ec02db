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
#include "commands/commands.hpp"
#include "config/language.hpp"
#include "config/user_folders.hpp"
#include "engine/engine.hpp"
#include "framework/headless/headless_framework.hpp"
#include "shell/messages.hpp"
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

// The three long-lived windows, created hidden.
const WindowOptions kWindows[] = {
    {"panel", "#/panel", "Ambrelle", 360, 220, std::nullopt, false, false, true, true, true, false},
    {"menu", "#/menu", "Ambrelle menu", 232, 220, std::nullopt, false, false, true, true, true, false},
    {"settings", "#/settings", "Ambrelle Settings", 900, 660, Size{680, 520}, true, true, false, false, false, true},
};

void second_instance(Framework& framework) {
  kLog.info("a second instance was started; showing settings instead");
  if (auto menu = framework.window("menu")) (void)menu->hide();
  if (auto settings = framework.window("settings")) {
    (void)settings->show();
    (void)settings->unminimize();
    (void)settings->focus();
  }
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  static Signals signals;
  static TaskPool pool(2);
  // Set once start-up has built them; the channel answers "starting" before.
  static std::atomic<Commands*> ready_commands{nullptr};
  static std::unique_ptr<Framework> framework;
  static std::atomic<bool> framework_ready{false};

  // One instance per user: a second launch hands over and ends, before it
  // does anything else.
  auto folder = instance_folder();
  if (!folder) {
    std::fprintf(stderr, "Ambrelle failed to start: %s\n", folder.error().c_str());
    return 1;
  }
  InstanceServer::Handlers channel;
  channel.show = [] {
    if (framework_ready.load()) framework->post([] { second_instance(*framework); });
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
  static auto publish = [] { emit_state(/*for_publication=*/true); };

  FrameworkHooks hooks;
  hooks.on_command = [](Invocation invocation) { commands->dispatch(std::move(invocation)); };
  hooks.on_window_event = [](const std::string& label, WindowEvent event) {
    auto window = framework->window(label);
    if (!window) return;
    if (event == WindowEvent::CloseRequested) {
      (void)window->hide();
    } else if (label != "settings" && std::getenv("LUMO_PIN_PANEL") == nullptr) {
      (void)window->hide();
    }
  };
  hooks.on_exit = [](int) {
    signals.exiting.store(true);
    if (!signals.held_elsewhere.load()) engine->restore_all();
  };
  hooks.on_second_instance = [] { second_instance(*framework); };
  framework = make_headless_framework(hooks);
  framework_ready.store(true);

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
  services.set_autostart = [](bool enabled) { return framework->set_autostart(enabled); };
  services.reconcile_autostart = [] {};
  services.request_exit = [] { return framework->request_exit(0); };
  services.open_settings = [](std::optional<std::string> section) {
    if (auto menu = framework->window("menu")) (void)menu->hide();
    auto settings = framework->window("settings");
    if (!settings) {
      kLog.error("the settings window is missing");
      return;
    }
    if (section) (void)settings->emit("lumo://settings-section", json_string(*section));
    (void)settings->show();
    (void)settings->unminimize();
    (void)settings->focus();
  };
  services.open_panel = [] {
    if (auto menu = framework->window("menu")) (void)menu->hide();
    if (auto panel = framework->window("panel")) (void)panel->show();
  };
  services.close_popover = [](const std::string& label) {
    if (label != "menu" && label != "panel") {
      log::Target("ambrelle_lib::windowing").debug("nothing to close for {}", label);
      return;
    }
    if (auto window = framework->window(label)) (void)window->hide();
  };
  services.fit_window = [](const std::string& label, double height) {
    auto window = framework->window(label);
    if (!window || !std::isfinite(height)) return height;
    double applied = std::clamp(height, 72.0, 640.0);
    if (!window->set_size(label == "menu" ? 232.0 : 360.0, applied)) return height;
    return applied;
  };
  services.identify_displays = [](const std::vector<hw_display::DisplayInfo>&) -> Status { return {}; };
  services.system_language = [] { return resolve_language(LanguageChoice::System); };
  commands = std::make_unique<Commands>(*state, std::move(services));

  EngineHooks engine_hooks;
  engine_hooks.publish = publish;
  engine_hooks.emit_state = [] { emit_state(/*for_publication=*/false); };
  engine = std::make_unique<Engine>(*state, std::move(engine_hooks));

  ready_commands.store(commands.get());

  HardwareClaim claim(signals.held_elsewhere, claim_lock_path());
  DisplayEvents display_events(signals.displays_moved, [] { engine->wake(); });

  int code = framework->run([&] {
    for (const auto& options : kWindows) {
      if (auto made = framework->create_window(options); !made) {
        kLog.error("cannot create the {} window: {}", options.label, made.error());
      }
    }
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

    // The first window: settings when asked for, a pinned popover, or the panel.
    const char* pinned = std::getenv("LUMO_PIN_PANEL");
    if (has_argument(args, "--settings")) {
      (void)commands->call("open_settings", "{}");
    } else if (pinned != nullptr && std::string_view(pinned) == "menu") {
      if (auto panel = framework->window("panel")) (void)panel->hide();
      if (auto menu = framework->window("menu")) (void)menu->show();
    } else if (pinned != nullptr || !has_argument(args, "--autostart")) {
      (void)commands->call("open_panel", "{}");
    }
  });
  return code;
}

}  // namespace ambrelle
