// The claim lock on Linux: an exclusive open-file-description lock over the
// whole file (F_OFD_SETLK). It conflicts with classic POSIX record locks too,
// which is what Wine's LockFileEx takes, so Windows programs under Wine and
// native ones see the same claim.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "app/hardware_claim.hpp"
#include "support/private_folder.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::claim"};

struct flock whole_file(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // to the end of the file, however far it grows
  return range;
}

int open_lock_file(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

Result<std::filesystem::path> claim_lock_path() {
  auto folder = runtime_folder();
  if (!folder) return folder;
  return *folder / kClaimLockName;
}

bool probe_claim(const std::filesystem::path& lock_file) {
  int fd = open_lock_file(lock_file);
  if (fd < 0) {
    kLog.warn("could not open {}: {}", path_text(lock_file), std::strerror(errno));
    return true;
  }
  struct flock lock = whole_file(F_WRLCK);
  bool held = false;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    struct flock unlock = whole_file(F_UNLCK);
    ::fcntl(fd, F_OFD_SETLK, &unlock);
  } else if (errno == EAGAIN || errno == EACCES) {
    held = true;
  } else {
    kLog.warn("could not lock {}: {}", path_text(lock_file), std::strerror(errno));
    held = true;
  }
  ::close(fd);
  return held;
}

Result<ClaimLock> ClaimLock::acquire(const std::filesystem::path& lock_file) {
  int fd = open_lock_file(lock_file);
  if (fd < 0) return fail(fmt::format("could not open {}: {}", path_text(lock_file), std::strerror(errno)));
  struct flock lock = whole_file(F_WRLCK);
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno == EINTR) continue;
    std::string why = std::strerror(errno);
    ::close(fd);
    return fail(fmt::format("could not lock {}: {}", path_text(lock_file), why));
  }
  return ClaimLock(fd);
}

ClaimLock::ClaimLock(ClaimLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ClaimLock::~ClaimLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

}  // namespace ambrelle
