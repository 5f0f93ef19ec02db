#pragma once
// What the running program takes from its platform: the framework it runs
// on, and the way a user stops it from outside (Ctrl+C, a termination
// request), which ends it like the quit command so that the colour is put
// back.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle {

// Linux: the desktop session's framework (a StatusNotifierItem tray icon,
// windows in ambrelle-windows) where there is a display to show windows on;
// the simulated desktop where there is none, where the displays are
// simulated (LUMO_FAKE_DISPLAYS), where AMBRELLE_DESKTOP gives simulated
// screens, or with "--simulated-desktop" ("--open" starts the user's browser
// on it).
Result<std::unique_ptr<Framework>> make_program_framework(FrameworkEvents& events,
                                                          const std::vector<std::string>& args);

// How soon after a popover hid for losing the focus a click on its tray
// button counts as the click that took the focus (see ShellOptions), on the
// framework make_program_framework() gives for `args`.
std::chrono::milliseconds tray_click_after_focus_loss(const std::vector<std::string>& args);

// Watches for stop requests (Ctrl+C, SIGTERM, a closing console) until it
// is stopped; `stop` runs for each one on a thread that is not the main
// thread (Linux: "lumo-stop", owned here and joined by stop(); Windows: the
// system's console-handler thread, which stop() waits out). Make it before
// any other thread starts, so that they all leave the requests to it.
class StopRequests {
 public:
  static std::unique_ptr<StopRequests> watch(std::function<void()> stop);
  virtual ~StopRequests() = default;
  // No request is passed on once this returns. Idempotent; the destructor
  // of each kind stops too.
  virtual void stop() = 0;
};

}  // namespace ambrelle
