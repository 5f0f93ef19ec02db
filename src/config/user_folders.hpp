#pragma once
// The per-user places the program keeps its files in.

#include <filesystem>

#include "support/result.hpp"

namespace ambrelle {

inline constexpr const char* kAppIdentifier = "app.ambrelle";

// Windows: %APPDATA%\app.ambrelle\settings.json (the roaming known folder).
// Linux: $XDG_CONFIG_HOME/app.ambrelle/settings.json, ~/.config by default.
Result<std::filesystem::path> settings_file_path();

// Windows: %LOCALAPPDATA%\app.ambrelle\logs.
// Linux: $XDG_DATA_HOME/app.ambrelle/logs, ~/.local/share by default.
Result<std::filesystem::path> log_folder_path();

}  // namespace ambrelle
