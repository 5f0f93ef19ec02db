#pragma once
// The few file operations the program's own files need, with the platform's
// error reasons. Paths are std::filesystem paths (UTF-16 on Windows).

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle::files {

struct ReadError {
  // The file, a folder on its path, its drive or its network share is absent.
  bool not_found = false;
  // Another program holds the file open without sharing it (Windows: a sync
  // tool or a virus scanner); a later attempt may well succeed.
  bool in_use = false;
  std::string reason;
};

Result<std::string, ReadError> read(const std::filesystem::path& file);

// Creates or truncates `file` and writes all of `text` to it, flushed to the
// disk before it returns, so that a following replace() cannot publish a
// half-written file.
Status write(const std::filesystem::path& file, std::string_view text);

// Renames `from` to `to`, replacing whatever `to` was.
Status replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to`, replacing whatever `to` was; `from` stays.
Status copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Something (file, folder or link) is at `path`: its attributes can be read.
bool exists(const std::filesystem::path& path);

// Creates `folder` and any missing parents.
Status create_folders(const std::filesystem::path& folder);

}  // namespace ambrelle::files
