#pragma once
// The environment switches of a run, read once at start and handed to the
// parts they steer.

#include <optional>
#include <string>

namespace ambrelle {

struct ProgramEnvironment {
  // LUMO_LOG: the log level's name; nothing when unset.
  std::optional<std::string> log_level;
  // LUMO_PIN_PANEL: a popover stays open when it loses the focus and opens
  // at start ("menu" pins the menu, anything else the panel).
  std::optional<std::string> pin_panel;
  // LUMO_FAKE_DISPLAYS, set and not empty: two simulated displays instead
  // of the hardware.
  std::optional<std::string> fake_displays;

  static ProgramEnvironment read();
};

}  // namespace ambrelle
