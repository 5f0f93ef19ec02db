// The file operations that std::filesystem covers on every platform.

#include "support/file_io.hpp"

#include <fmt/core.h>

#include "support/text.hpp"

namespace ambrelle::files {

// An existing target is overwritten, and the error_code overload turns a failure into a Status
// instead of an exception.
Status copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return fail(error.message());
  return {};
}

// symlink_status does not follow links, so a dangling link counts as existing. A lookup that fails
// answers false.
bool exists(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

// Missing parents are created too, and a folder that is already there is no error.
Status create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(fmt::format("cannot create {}: {}", path_text(folder), error.message()));
  return {};
}

}  // namespace ambrelle::files
