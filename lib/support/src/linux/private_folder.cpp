/*
 * Creates or accepts a folder whose mode gives group and others nothing, and picks the folder for
 * run-time files. An absolute XDG_RUNTIME_DIR is taken as it is; otherwise a per-user name below
 * TMPDIR or /tmp goes through make_private_folder().
 */
#include "support/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "support/text.hpp"

namespace ambrelle {

Status make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", path_text(folder), std::strerror(errno)));
  }
  // The folder may have existed already, so it is inspected. lstat does not follow a symbolic
  // link, which then fails the directory test.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail(fmt::format("cannot inspect {}: {}", path_text(folder), std::strerror(errno)));
  }
  // 077 masks the group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return fail(fmt::format("{} is not a folder private to this user", path_text(folder)));
  }
  return {};
}

Result<std::filesystem::path> runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime);
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  auto folder = base / ("ambrelle-" + std::to_string(::getuid()));
  if (auto made = make_private_folder(folder); !made) return fail(made.error());
  return folder;
}

}  // namespace ambrelle
