#include <cstdlib>

#include "config/language.hpp"
#include "config/user_folders.hpp"
#include "support/linux/xdg_folders.hpp"

// The XDG base directories (support/linux/xdg_folders.hpp).

namespace ambrelle {

Result<std::filesystem::path> settings_file_path() {
  auto base = xdg_config_home();
  if (!base) return base;
  return *base / kAppIdentifier / "settings.json";
}

Result<std::filesystem::path> log_folder_path() {
  auto base = xdg_data_home();
  if (!base) return base;
  return *base / kAppIdentifier / "logs";
}

// The locale that messages follow, by POSIX precedence.
// The environment is the process's from its start: read once (the tray's
// tooltip asks every few seconds, and each getenv walks all of it).
std::optional<std::string> user_locale_name() {
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* v = std::getenv(variable); v != nullptr && v[0] != '\0')
        return std::string(v);
    }
    return std::nullopt;
  }();
  return name;
}

}  // namespace ambrelle
