#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "app/program_platform.hpp"
#include "framework/linux/desktop_framework.hpp"
#include "framework/web/web_framework.hpp"
#include "support/log.hpp"
#include "support/worker.hpp"

namespace ambrelle {

namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view argument) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), argument) != args.end();
}

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

bool on_simulated_desktop(const std::vector<std::string>& args) {
  if (has_argument(args, "--simulated-desktop") || has_argument(args, "--open")) return true;
  if (set("LUMO_FAKE_DISPLAYS") || set(web::kDesktopEnvironment)) return true;
  return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace

// The simulated desktop tells the tray of a click before any focus moves; a
// panel's tray moves the focus to itself first, as Windows does.
std::chrono::milliseconds tray_click_after_focus_loss(const std::vector<std::string>& args) {
  return std::chrono::milliseconds(on_simulated_desktop(args) ? 0 : 300);
}

Result<std::unique_ptr<Framework>> make_program_framework(FrameworkEvents& events,
                                                          const std::vector<std::string>& args) {
  if (!on_simulated_desktop(args)) {
    auto made = make_desktop_framework(events);
    if (made) return made;
    // Without its windows' program (a build without WebKitGTK, a copied
    // binary) the program is still reachable on the simulated desktop.
    log::Target("ambrelle_lib").warn("{}; showing the simulated desktop instead", made.error());
  }
  auto layout = web::layout_from_environment();
  if (!layout) return fail(layout.error());
  web::WebOptions options;
  options.layout = std::move(*layout);
  options.open_browser = has_argument(args, "--open");
  auto made = web::make_web_framework(events, std::move(options));
  if (!made) return fail(made.error());
  return std::unique_ptr<Framework>(std::move(*made));
}

namespace {

// Every thread started after this one inherits the blocked mask, so only
// this one takes SIGINT and SIGTERM. stop() wakes it with a SIGTERM of its
// own, aimed at this thread alone, after asking it to end.
class SignalWatcher final : public StopRequests {
 public:
  explicit SignalWatcher(std::function<void()> stop) {
    sigemptyset(&requests_);
    sigaddset(&requests_, SIGINT);
    sigaddset(&requests_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &requests_, nullptr);
    auto started = worker_.start(
        "lumo-stop",
        [this, stop = std::move(stop)](Worker::Context& context) {
          for (;;) {
            int received = 0;
            if (sigwait(&requests_, &received) != 0) continue;
            if (context.stopping()) return;
            stop();
          }
        },
        [this] { pthread_kill(worker_.native_handle(), SIGTERM); });
    if (!started) {
      // Nobody would take them: Ctrl+C and SIGTERM end the process as usual.
      pthread_sigmask(SIG_UNBLOCK, &requests_, nullptr);
      log::Target("ambrelle_lib").warn("stop requests end the program at once: {}", started.error());
    }
  }
  ~SignalWatcher() override { stop(); }
  void stop() override { worker_.stop(); }

 private:
  sigset_t requests_{};
  Worker worker_;
};

}  // namespace

std::unique_ptr<StopRequests> StopRequests::watch(std::function<void()> stop) {
  return std::make_unique<SignalWatcher>(std::move(stop));
}

}  // namespace ambrelle
