/*
 * Runs the platform's listener on a worker thread and turns its notifications into a flag plus a
 * wake of the engine. The state leaves Starting once, for Listening or GaveUp, and both
 * wait_until_listening() and the stop path depend on that change being reported.
 */
#include "app/display_events.hpp"

#include "support/log.hpp"

namespace ambrelle {
namespace {
constexpr log::Target kEngineLog{"ambrelle_lib::engine"};
}

DisplayEvents::DisplayEvents(std::atomic<bool>& displays_moved, std::atomic<bool>& displays_woke,
                             std::function<void()> wake_engine, bool simulated_displays)
    : moved_(displays_moved),
      woke_(displays_woke),
      wake_engine_(std::move(wake_engine)),
      simulated_(simulated_displays) {}

Status DisplayEvents::start() {
  return worker_.start(
      "lumo-display-events",
      [this](Worker::Context&) {
        run();
        // Releases the waiters when run() returned without ever listening; otherwise they, and
        // stop() with them, would block forever.
        listening(false);  // no effect once it listened
      },
      [this] {
        // A stop can arrive while the listener is still being set up, so it waits for the outcome
        // first. After GaveUp there is nothing to interrupt and the join is enough.
        if (wait_until_listening()) interrupt();
      });
}

void DisplayEvents::listening(bool ok) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Starting) return;
    state_ = ok ? State::Listening : State::GaveUp;
  }
  state_changed_.notify_all();
}

bool DisplayEvents::wait_until_listening() {
  std::unique_lock lock(mutex_);
  state_changed_.wait(lock, [this] { return state_ != State::Starting; });
  return state_ == State::Listening;
}

void DisplayEvents::displays_moved() {
  kEngineLog.debug("the system says the displays moved; checking now");
  // Set before the wake, so that the woken engine finds it.
  moved_.store(true);
  if (wake_engine_) wake_engine_();
}

void DisplayEvents::displays_woke(std::string_view what) {
  kEngineLog.debug("{}; restoring the displays shortly", what);
  woke_.store(true);
  if (wake_engine_) wake_engine_();
}

}  // namespace ambrelle
