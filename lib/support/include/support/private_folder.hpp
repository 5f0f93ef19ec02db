#pragma once
// Folders only the current user can enter (POSIX builds), for the claim's
// lock file, the single-instance socket and the simulated desktop's pages: a
// shared /tmp would let another user hold the claim, answer our commands or
// swap the page a browser opens.

#include <filesystem>

#include "support/result.hpp"

namespace ambrelle {

// Makes `folder` (mode 0700) when missing, and checks that it is a folder
// owned by this user that nobody else may enter.
Status make_private_folder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR when it is set; otherwise a private folder of ours under
// $TMPDIR (or /tmp).
Result<std::filesystem::path> runtime_folder();

}  // namespace ambrelle
