// The claim lock on Linux: an exclusive open-file-description lock over the
// whole file (F_OFD_SETLK). It conflicts with classic POSIX record locks too,
// which is what Wine's LockFileEx takes, so Windows programs under Wine and
// native ones see the same claim.
//
// The watcher keeps the lock file open and sleeps on inotify until another
// process opens or closes it: to take the claim a process must open the file,
// and closing it is how most claimers give the claim up. It counts the opens
// it has seen not yet closed; while that count is above zero, or the claim is
// held (a lock can be released without closing), it probes every period. An
// event queue overflow makes the count unknowable: it then polls for good.
// The probes lock and unlock the kept descriptor, which inotify does not
// report, so the watch never wakes itself.
//
// Threading: a LockFileWatch is probed by the starting thread, then used by
// the watcher thread alone; stop() (any thread) only writes its eventfd.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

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

// Tries the exclusive lock on an open lock file and gives it back at once.
bool probe_open_file(int fd, const std::filesystem::path& lock_file) {
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    struct flock unlock = whole_file(F_UNLCK);
    ::fcntl(fd, F_OFD_SETLK, &unlock);
    return false;
  }
  if (errno == EAGAIN || errno == EACCES) return true;
  kLog.warn("could not lock {}: {}", path_text(lock_file), std::strerror(errno));
  return true;
}

constexpr std::uint32_t kFileEvents =
    IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

class LockFileWatch final : public ClaimWatch {
 public:
  LockFileWatch(std::filesystem::path lock_file, int notify, int stop)
      : path_(std::move(lock_file)), notify_(notify), stop_(stop) {}
  ~LockFileWatch() override {
    if (file_ >= 0) ::close(file_);
    ::close(notify_);
    ::close(stop_);
  }
  LockFileWatch(const LockFileWatch&) = delete;
  LockFileWatch& operator=(const LockFileWatch&) = delete;

  bool probe() override {
    // A file deleted or renamed away is no longer the one claimers lock.
    struct stat info {};
    const bool gone = file_ < 0 || ::fstat(file_, &info) != 0 || info.st_nlink == 0;
    if (gone && !reopen(true)) return true;
    return probe_open_file(file_, path_);
  }

  bool wait(std::chrono::milliseconds period, bool held) override {
    const bool polling = held || open_elsewhere_ > 0 || !counting_ || watch_ < 0;
    std::array<pollfd, 2> waits{{{stop_, POLLIN, 0}, {notify_, POLLIN, 0}}};
    const auto deadline = std::chrono::steady_clock::now() + period;
    for (;;) {
      int timeout = -1;
      if (polling) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      const int ready = ::poll(waits.data(), waits.size(), timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (waits[0].revents != 0) return false;
      if (ready <= 0) return true;  // the period is over (or poll failed: probe anyway)
      if (read_events()) return true;
    }
  }

  void stop() override {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
  }

  // Opens (creating) the file and watches it; false when it cannot be
  // opened, which `report` logs. Our own close and open are not watched.
  bool reopen(bool report) {
    if (watch_ >= 0) ::inotify_rm_watch(notify_, watch_);
    watch_ = -1;
    if (file_ >= 0) ::close(file_);
    file_ = open_lock_file(path_);
    if (file_ < 0) {
      if (report) kLog.warn("could not open {}: {}", path_text(path_), std::strerror(errno));
      return false;
    }
    // Replaces the watch of a file that went away. Opens between the open
    // above and this are not seen; the probe that follows every wait catches
    // a claim taken in that instant.
    watch_ = ::inotify_add_watch(notify_, path_.c_str(), kFileEvents);
    open_elsewhere_ = 0;
    return true;
  }

 private:
  // Takes the pending events; true when the claim may have changed hands.
  bool read_events() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool changed = false;
    for (;;) {
      const ssize_t got = ::read(notify_, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) counting_ = false;
        if (event->wd != watch_) continue;  // a watch replaced since
        if ((event->mask & IN_OPEN) != 0) ++open_elsewhere_;
        if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
          // Closes of descriptors opened before the watch began count nothing.
          open_elsewhere_ = std::max(0, open_elsewhere_ - 1);
        }
        if ((event->mask & (IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0) {
          struct stat info {};
          if ((event->mask & IN_ATTRIB) == 0 || ::fstat(file_, &info) != 0 || info.st_nlink == 0) {
            (void)reopen(false);  // the probe that follows reports a failure
          }
        }
        changed = true;
      }
    }
    return changed || !counting_;
  }

  const std::filesystem::path path_;
  const int notify_;
  const int stop_;
  int file_ = -1;
  int watch_ = -1;
  int open_elsewhere_ = 0;  // opens by other processes seen and not yet closed
  bool counting_ = true;    // false after an event queue overflow
};

}  // namespace

std::unique_ptr<ClaimWatch> watch_claim_file(const std::filesystem::path& lock_file) {
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const int stop = notify < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (notify < 0 || stop < 0) {
    kLog.debug("cannot watch {} for other processes ({}); probing it every period",
               path_text(lock_file), std::strerror(errno));
    if (notify >= 0) ::close(notify);
    return polling_claim_watch([lock_file] { return probe_claim(lock_file); });
  }
  auto watch = std::make_unique<LockFileWatch>(lock_file, notify, stop);
  // A file that cannot be opened now is warned about by every probe, once a
  // period, until it can.
  (void)watch->reopen(false);
  return watch;
}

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
  const bool held = probe_open_file(fd, lock_file);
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
