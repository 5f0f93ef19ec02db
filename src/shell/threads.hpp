#pragma once
// The short-lived threads of the shell ("lumo-popover-grace",
// "lumo-identify") start and sleep through this seam, so that tests run their
// bodies in simulated time instead of waiting seconds.
//
// Threading model of owned_threads(): the object owns every thread it
// started. stop() (also run by the destructor) cuts every sleep short, lets
// the bodies finish and joins them; afterwards start() fails. Bodies must not
// assume a sleep lasted its whole duration once stopping began.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace ambrelle {

class Threads {
 public:
  virtual ~Threads() = default;
  // Runs `body` on a new thread called `name`; whatever the body uses must
  // live until stop() has returned.
  virtual Status start(std::string name, std::function<void()> body) = 0;
  // Pauses the calling thread, one that start() made.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Ends the sleeps and joins every thread started. Idempotent; never from
  // one of them (the objects that start bodies stop their threads before
  // they go, so no body holds what it runs on).
  virtual void stop() {}
};

// Real threads, owned and joined by the returned object, and real sleeps.
std::shared_ptr<Threads> owned_threads();

}  // namespace ambrelle
