// On Windows the doorbells share one condition variable: they ring seldom,
// and only the colour worker sleeps on one.

#include <condition_variable>
#include <mutex>

#include "support/doorbell.hpp"

namespace ambrelle {
namespace {

std::mutex bell_mutex;
std::condition_variable bell;

}  // namespace

bool doorbell_wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                   std::chrono::steady_clock::time_point due) {
  std::unique_lock lock(bell_mutex);
  return bell.wait_until(lock, due, [&] { return word.load() != seen; });
}

void doorbell_ring(std::atomic<std::uint32_t>&) {
  // Taken so that the ring cannot fall between a sleeper's look at its word
  // and its wait.
  std::lock_guard lock(bell_mutex);
  bell.notify_all();
}

}  // namespace ambrelle
