#pragma once
// What the commands ask of the windows (open_settings, open_panel,
// close_popover, fit_window, identify_displays). The shell implements it.
//
// Threading: any thread. Until the shell is installed (the setup step, once
// the main loop runs) the windows do not exist: every operation fails with
// kWindowsNotReady and changes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ambrelle {

inline constexpr std::string_view kWindowsNotReady = "the windows are not ready yet";

class WindowCommands {
 public:
  // Hides the menu, shows and focuses the settings window, first sending it
  // `section` when one is given.
  virtual Status open_settings(const std::optional<std::string>& section) = 0;
  // Hides the menu and shows the panel where the menu was opened.
  virtual Status open_panel() = 0;
  // Hides the "panel" or "menu" popover; other labels change nothing.
  virtual Status close_popover(const std::string& label) = 0;
  // The applied height (or `height` unchanged when nothing was done).
  virtual Result<double> fit_window(const std::string& label, double height) = 0;
  // Numbers the displays given by their names, in order, for a few seconds.
  virtual Status identify(const std::vector<std::string>& display_names) = 0;

 protected:
  ~WindowCommands() = default;
};

}  // namespace ambrelle
