#include "support/doorbell.hpp"

namespace ambrelle {

void Doorbell::wait(std::uint32_t seen) {
  std::unique_lock lock(mutex_);
  rung_.wait(lock, [&] { return rings_.load() != seen; });
}

bool Doorbell::wait(std::uint32_t seen, std::chrono::steady_clock::time_point due) {
  std::unique_lock lock(mutex_);
  return rung_.wait_until(lock, due, [&] { return rings_.load() != seen; });
}

void Doorbell::ring() {
  rings_.fetch_add(1);
  // Taken so that the ring cannot fall between a sleeper's look at the count
  // and its wait.
  std::lock_guard lock(mutex_);
  rung_.notify_all();
}

}  // namespace ambrelle
