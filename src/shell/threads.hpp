#pragma once
// The short-lived threads of the shell ("lumo-popover-grace",
// "lumo-identify") start and sleep through this seam, so that tests run their
// bodies in simulated time instead of waiting seconds.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace ambrelle {

class Threads {
 public:
  virtual ~Threads() = default;
  // Runs `body` on a new thread called `name`, which nobody joins: whatever
  // the body uses must live as long as it runs.
  virtual Status start(std::string name, std::function<void()> body) = 0;
  // Pauses the calling thread, one that start() made.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// Real, detached threads and real sleeps.
std::shared_ptr<Threads> system_threads();

}  // namespace ambrelle
