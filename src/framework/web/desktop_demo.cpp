// ambrelle-desktop-demo: the simulated desktop with the real tray and
// popovers and a stand-in for the rest of the program, which answers
// get_state with a fixed snapshot and accepts every other command.
//
//   ambrelle-desktop-demo [--port N] [--open] [--desktop JSON] [--pin] [--autostart]
//
// --desktop (or AMBRELLE_DESKTOP) gives the screens (desktop_layout.hpp);
// --pin keeps the popovers open when they lose focus; --autostart opens no
// popover at start. It prints "open http://127.0.0.1:PORT/?token=…" and runs
// until SIGINT or SIGTERM, or until the document asks to quit.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/web/web_framework.hpp"
#include "shell/shell.hpp"
#include "support/log.hpp"

namespace ambrelle {

// Generated from demo_snapshot.json.
std::optional<std::string_view> embedded_demo_file(std::string_view name);

namespace {

inline constexpr log::Target kLog{"ambrelle_framework::demo"};

int usage() {
  std::fputs(
      "usage: ambrelle-desktop-demo [--port N] [--open] [--desktop JSON] [--pin] [--autostart]\n",
      stderr);
  return 2;
}

}  // namespace

int demo_main(int argc, char** argv) {
  log::set_max_level(log::level_from_env(std::getenv("LUMO_LOG")));
  web::WebOptions options;
  ShellOptions shell_options;
  bool autostart = false;
  std::optional<std::string> layout_text;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--open") {
      options.open_browser = true;
    } else if (arg == "--pin") {
      shell_options.pin_popovers = true;
    } else if (arg == "--autostart") {
      autostart = true;
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<unsigned short>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--desktop" && i + 1 < argc) {
      layout_text = argv[++i];
    } else {
      return usage();
    }
  }
  auto layout = layout_text ? web::parse_layout(*layout_text) : web::layout_from_environment();
  if (!layout) {
    std::fprintf(stderr, "ambrelle-desktop-demo: %s\n", layout.error().c_str());
    return 2;
  }
  options.layout = std::move(*layout);

  // SIGINT and SIGTERM are taken by a thread of their own, which asks the
  // loop to end; every other thread inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto shell = Shell::create(shell_options);
  web::WebFramework* framework_pointer = nullptr;
  const DisplayNames display_names = [] {
    return Result<std::vector<std::string>>(
        std::vector<std::string>{"DELL U2720Q", "LG UltraFine"});
  };
  FrameworkHooks hooks;
  hooks.on_command = [&](Invocation call) {
    if (shell->serve(call, display_names)) return;
    if (call.command == "get_state") {
      call.resolve(std::string(embedded_demo_file("snapshot.json").value_or("null")));
    } else if (call.command == "quit") {
      call.resolve("null");
      (void)framework_pointer->request_exit(0);
    } else {
      kLog.info("{} from {} with {}", call.command, call.window, call.args);
      call.resolve("null");
    }
  };
  hooks.on_exit = [](int code) { kLog.info("exiting with {}", code); };
  shell->connect(hooks);

  auto made = web::make_web_framework(std::move(hooks), std::move(options));
  if (!made) {
    std::fprintf(stderr, "ambrelle-desktop-demo: %s\n", made.error().c_str());
    return 1;
  }
  auto framework = std::move(*made);
  framework_pointer = framework.get();

  std::thread([&framework, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    (void)framework->request_exit(0);
  }).detach();

  return framework->run([&] {
    for (const WindowOptions& window : program_windows()) {
      if (auto created = framework->create_window(window); !created) {
        kLog.error("could not create the {} window: {}", window.label, created.error());
      }
    }
    if (auto built = shell->install(*framework); !built) {
      kLog.error("{}", built.error());
      (void)framework->request_exit(1);
      return;
    }
    Settings settings;
    settings.location = {LocationSetting::Mode::Manual, 52.2297, 21.0122, "Warsaw"};
    shell->tray().refresh(settings, {.colour_displays = {"a"}, .update_version = "1.1.0"},
                          1'750'000'000);
    if (!autostart) shell->popovers().open_panel(shell->tray().anchor());
  });
}

}  // namespace ambrelle

int main(int argc, char** argv) {
  return ambrelle::demo_main(argc, argv);
}
