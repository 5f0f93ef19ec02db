// XDG base directories, with the home folder from the password database when
// HOME is unset.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/language.hpp"
#include "config/user_folders.hpp"

namespace ambrelle {
namespace {

Result<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return std::filesystem::path(h);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("cannot find the home folder");
}

// An XDG variable is used only when it holds an absolute path.
Result<std::filesystem::path> xdg(const char* variable, const char* fallback_below_home) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return h;
  return *h / fallback_below_home;
}

}  // namespace

Result<std::filesystem::path> settings_file_path() {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / kAppIdentifier / "settings.json";
}

Result<std::filesystem::path> log_folder_path() {
  auto base = xdg("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kAppIdentifier / "logs";
}

// The locale that messages follow, by POSIX precedence.
std::optional<std::string> user_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(variable); v != nullptr && v[0] != '\0') return std::string(v);
  }
  return std::nullopt;
}

}  // namespace ambrelle
