/*
 * Puts threads to sleep on a 32-bit ring count with futex calls and wakes them when it changes. A
 * waiter passes the count it last saw, and ring() raises the count before it wakes anyone. The
 * kernel compares the two before sleeping, so a ring that lands just before the wait makes it
 * return at once.
 */
#include "support/doorbell.hpp"

#include <linux/futex.h>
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
}

}  // namespace ambrelle
