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

std::uint32_t* address(const std::atomic<std::uint32_t>& word) {
  return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
}

}  // namespace

bool doorbell_wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                   std::chrono::steady_clock::time_point due) {
  const timespec until = monotonic(due);
  // An absolute deadline on the monotonic clock: FUTEX_WAIT_BITSET takes one.
  const long answer = ::syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET_PRIVATE, seen, &until,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(answer == -1 && errno == ETIMEDOUT);
}

void doorbell_ring(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace ambrelle
