#pragma once
// Start at login on Linux desktops: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/app.ambrelle.desktop (~/.config by default),
// that starts the program with "--autostart".

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle::web {

// Where the entry lives; fails when neither XDG_CONFIG_HOME nor HOME is set.
Result<std::filesystem::path> autostart_entry_path();

// The entry's text for the program at `executable`.
std::string autostart_entry(const std::filesystem::path& executable);

// Quotes one argument of an entry's Exec key (the Desktop Entry rules:
// double quotes around anything with reserved characters, backslash before
// ", `, $ and \, every backslash doubled again for the string value, and %
// written as %%).
std::string exec_argument(std::string_view argument);

// The entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false, as desktop settings write them).
Result<bool> autostart_registered(const std::filesystem::path& entry);
Status set_autostart(const std::filesystem::path& entry, const std::filesystem::path& executable,
                     bool enabled);

}  // namespace ambrelle::web
