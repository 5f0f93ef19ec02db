/*
 * Runs one thread that sleeps on a doorbell until it is rung or stopped. A wait compares the
 * doorbell's ring count with the last count it saw, so several rings between two waits come back
 * as one wake-up. stop() sets the flag before it rings, so the woken wait finds the flag and
 * returns false.
 */
#include "support/worker.hpp"

#include <system_error>

#include "support/thread_name.hpp"

namespace ambrelle {

bool Worker::Context::wait() {
  while (!stopping()) {
    const std::uint32_t rung = doorbell_.rings();
    if (rung != seen_) {
      seen_ = rung;
      return true;
    }
    doorbell_.wait(seen_);
  }
  return false;
}

bool Worker::Context::wait_for(std::chrono::steady_clock::duration timeout) {
  return wait_until(std::chrono::steady_clock::now() + timeout);
}

bool Worker::Context::wait_until(std::chrono::steady_clock::time_point due) {
  while (!stopping()) {
    const std::uint32_t rung = doorbell_.rings();
    if (rung != seen_) {
      seen_ = rung;
      return true;
    }
    // When the wait ends without a ring the answer is still true, so the body handles a due time
    // like a ring; false is kept for stopping.
    if (!doorbell_.wait(seen_, due)) return !stopping();
  }
  return false;
}

Status Worker::start(std::string name, std::function<void(Context&)> body, std::function<void()> interrupt) {
  std::lock_guard lock(mutex_);
  if (started_.load() || context_.stopping()) return fail("the " + name + " thread was started or stopped before");
  // Rings made before the start count as seen and do not wake the body's first wait.
  context_.seen_ = context_.doorbell_.rings();
  try {
    thread_ = std::thread([context = &context_, name, body = std::move(body)] {
      set_current_thread_name(name);
      body(*context);
    });
  } catch (const std::system_error& error) {
    return fail(std::string(error.what()));
  }
  interrupt_ = std::move(interrupt);
  started_.store(true);
  return {};
}

void Worker::stop() {
  std::lock_guard lock(mutex_);
  // A stop before any start also gets past this line, and start() then fails for good. The body
  // must not call stop(), since the thread would join itself.
  if (context_.stopping()) return;
  context_.stopping_.store(true);
  context_.doorbell_.ring();
  if (interrupt_) interrupt_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace ambrelle
