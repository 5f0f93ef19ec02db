// Known folders and the user's locale from the Windows shell.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "config/language.hpp"
#include "config/user_folders.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

// The shell allocates the path, so it is copied into a filesystem path before the buffer is freed.
// `what` only words the failure message.
Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* what) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    // The caller owns the buffer even when the call fails, and CoTaskMemFree accepts null, so one
    // free covers both cases.
    CoTaskMemFree(path);
    return fail(std::string("cannot find the ") + what + " folder");
  }
  std::filesystem::path result(path);
  CoTaskMemFree(path);
  return result;
}

}  // namespace

Result<std::filesystem::path> settings_file_path() {
  auto base = known_folder(FOLDERID_RoamingAppData, "roaming application data");
  // A failed lookup is passed on unchanged. Past this point the path is only composed, and no
  // folder is created.
  if (!base) return base;
  return *base / kAppIdentifier / "settings.json";
}

Result<std::filesystem::path> log_folder_path() {
  auto base = known_folder(FOLDERID_LocalAppData, "local application data");
  if (!base) return base;
  return *base / kAppIdentifier / "logs";
}

std::optional<std::string> user_locale_name() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};  // 85 UTF-16 units
  int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  // The length counts the terminating null, so 0 can only mean failure.
  if (length <= 0) return std::nullopt;
  return path_text(std::filesystem::path(name));
}

}  // namespace ambrelle
