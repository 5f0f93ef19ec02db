#pragma once
// The XDG base directories, by one rule for every file the program keeps:
// a variable counts only when it holds an absolute path, and the home folder
// comes from HOME when that is absolute, else from the password database.

#include <filesystem>

#include "support/result.hpp"

namespace ambrelle {

Result<std::filesystem::path> home_folder();

// $XDG_CONFIG_HOME, or ~/.config.
Result<std::filesystem::path> xdg_config_home();
// $XDG_DATA_HOME, or ~/.local/share.
Result<std::filesystem::path> xdg_data_home();

}  // namespace ambrelle
