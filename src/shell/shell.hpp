#pragma once
// The shell: tray icon, popovers, settings window and identify numbers, put
// together and wired to the application framework.
//
// Start-up makes it before the framework, whose events it takes from the
// start, and installs it once the framework runs:
//
//   auto shell = Shell::create({.pin_popovers = pinned});
//   // The program's FrameworkEvents hand tray clicks and window events to
//   // shell->on_tray_click() and shell->on_window_event().
//   auto framework = make_..._framework(events, ...);
//   framework->run([&] {
//     for (auto& options : program_windows()) framework->create_window(options);
//     if (auto built = shell->install(*framework); !built) ...;   // "tray icon"
//     shell->popovers().open_panel(shell->tray().anchor());
//   });
//
// Threading: tray clicks and window events arrive on the main thread, the
// window commands on command threads; everything the shell does may be
// called from any thread (the window commands fail until install()). The
// shell owns its helper threads; stop() joins them, and the framework must
// outlive that call.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/framework.hpp"
#include "shell/identify.hpp"
#include "shell/popovers.hpp"
#include "shell/threads.hpp"
#include "shell/tray.hpp"
#include "shell/window_commands.hpp"
#include "support/result.hpp"

namespace ambrelle {

struct ShellOptions {
  // LUMO_PIN_PANEL is set: the popovers stay open when they lose focus.
  bool pin_popovers = false;
  std::shared_ptr<Threads> threads;  // null: threads of its own
  std::chrono::milliseconds popover_grace{10'000};
  std::chrono::milliseconds identify_duration{3'000};
  // How long ago a popover lost focus is measured on; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Where a click on the tray icon first takes the focus from the open
  // popover (which hides) and only then arrives (Windows), a click on its
  // button this soon after that focus loss is the one that took the focus,
  // and leaves the popover closed. Zero where the click arrives first.
  std::chrono::milliseconds tray_click_after_focus_loss{0};
};

// The program's three windows ("panel", "menu", "settings"), made hidden at
// start-up and never destroyed.
std::vector<WindowOptions> program_windows();

class Shell final : public WindowCommands {
 public:
  static std::shared_ptr<Shell> create(ShellOptions options);

  // The setup step's part: takes the framework and builds the tray icon.
  // Fails with "tray icon" when the icon's image cannot be made. Once only.
  Status install(Framework& framework);
  bool installed() const { return installed_.load(std::memory_order_acquire); }
  // Cuts the helper threads' waits short and joins them ("lumo-popover-grace",
  // "lumo-identify"); no new one starts. Before the framework goes.
  void stop() { options_.threads->stop(); }

  // Only after install().
  Tray& tray() { return *tray_; }
  Popovers& popovers() { return *popovers_; }
  Identify& identify() { return *identify_; }

  // The window commands; they fail with kWindowsNotReady before install().
  Status open_settings(const std::optional<std::string>& section) override;
  Status open_panel() override;
  Status close_popover(const std::string& label) override;
  Result<double> fit_window(const std::string& label, double height) override;
  Status identify(const std::vector<std::string>& display_names) override;

  // The framework's tray clicks and window events; main thread. Those that
  // come before install() are ignored.
  void on_tray_click(const TrayClick& click);
  // A close request hides the window; losing focus hides a popover unless the
  // popovers are pinned.
  void on_window_event(const std::string& label, WindowEvent event);

  explicit Shell(ShellOptions options);  // use create()

 private:
  ShellOptions options_;
  Framework* framework_ = nullptr;
  std::shared_ptr<Popovers> popovers_;
  std::unique_ptr<Tray> tray_;
  std::shared_ptr<Identify> identify_;
  std::atomic<bool> installed_{false};
};

}  // namespace ambrelle
