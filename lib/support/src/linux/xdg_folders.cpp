/*
 * Finds the user's home, configuration and data folders. An XDG variable comes first, then a fixed
 * path below home_folder(), which asks HOME and then the password database. Relative values are
 * passed over like unset ones.
 */
#include "support/linux/xdg_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ambrelle {
namespace {

Result<std::filesystem::path> xdg(const char* variable, const char* fallback_below_home) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/')
    return std::filesystem::path(v);
  auto home = home_folder();
  if (!home) return home;
  // With HOME=/home/user and no XDG_DATA_HOME, the data folder is /home/user/.local/share.
  return *home / fallback_below_home;
}

}  // namespace

Result<std::filesystem::path> home_folder() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/')
    return std::filesystem::path(h);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with found still null means that the user has no entry.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("cannot find the home folder");
}

Result<std::filesystem::path> xdg_config_home() {
  return xdg("XDG_CONFIG_HOME", ".config");
}
Result<std::filesystem::path> xdg_data_home() {
  return xdg("XDG_DATA_HOME", ".local/share");
}

}  // namespace ambrelle
