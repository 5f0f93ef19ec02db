#include "support/doorbell.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace ambrelle {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

// std::chrono::steady_clock is CLOCK_MONOTONIC on Linux.
timespec monotonic(std::chrono::steady_clock::time_point at) {
  const auto since = at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

std::uint32_t* word(std::atomic<std::uint32_t>& rings) {
  return reinterpret_cast<std::uint32_t*>(&rings);
}

}  // namespace

// This can return without a ring, after a signal for instance, so callers must check their own
// condition again.
void Doorbell::wait(std::uint32_t seen) {
  ::syscall(SYS_futex, word(rings_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

bool Doorbell::wait(std::uint32_t seen, std::chrono::steady_clock::time_point due) {
  const timespec until = monotonic(due);
  // An absolute deadline on the monotonic clock: FUTEX_WAIT_BITSET takes one.
  const long answer = ::syscall(SYS_futex, word(rings_), FUTEX_WAIT_BITSET_PRIVATE, seen, &until,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
  // Only a timeout gives false; a wake, an already changed count or a signal gives true.
  return !(answer == -1 && errno == ETIMEDOUT);
}

void Doorbell::ring() {
  rings_.fetch_add(1);
  ::syscall(SYS_futex, word(rings_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  // After the count: a sleeper that set the descriptor up before looking at
  // the count either sees this ring or is woken through the descriptor.
  if (const int fd = event_fd_.load(); fd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
}

Doorbell::Woke Doorbell::wait(std::uint32_t seen, std::chrono::steady_clock::time_point due,
                              int descriptor) {
  int bell = event_fd_.load();
  if (bell < 0) {
    // One sleeper: nobody else sets it up.
    bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bell < 0) {
      // Without one, the ring is not seen before `due`: wait for the
      // descriptor alone and let the caller look again.
      bell = -1;
    } else {
      event_fd_.store(bell);
    }
  }
  if (rings_.load() != seen) return Woke::Rung;
  pollfd fds[2] = {{descriptor, POLLIN, 0}, {bell, POLLIN, 0}};
  const auto left = due - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return Woke::Due;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec timeout{
      static_cast<time_t>(seconds.count()),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
  const int ready = ::ppoll(fds, bell >= 0 ? 2 : 1, &timeout, nullptr);
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)!::read(bell, &count, sizeof count);
  }
  if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return Woke::Readable;
  if (ready == 0) return Woke::Due;
  return Woke::Rung;
}

Doorbell::~Doorbell() {
  if (const int fd = event_fd_.load(); fd >= 0) ::close(fd);
}

}  // namespace ambrelle
