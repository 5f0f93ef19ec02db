#pragma once
// The few file operations the program's own files need, with the platform's
// error reasons. Paths are std::filesystem paths (UTF-16 on Windows).

#include <cstddef>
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

// The largest file read() takes: far above any file of the program's own.
inline constexpr std::size_t kMaxReadBytes = std::size_t{16} << 20;

// The whole of `file`, which must be a regular file (not a device, a pipe or
// a folder, which could block or never end) of at most `max_bytes`.
Result<std::string, ReadError> read(const std::filesystem::path& file,
                                    std::size_t max_bytes = kMaxReadBytes);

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
