#pragma once
// Waiting in tests for something another thread or process does.

#include <chrono>
#include <functional>
#include <thread>

namespace ambrelle::testing {

// Polls `done` until it holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace ambrelle::testing
