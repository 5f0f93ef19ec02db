#pragma once
// "lumo-display-events": listens for the system's word that displays were
// plugged, unplugged, woken or rearranged, and turns each notification into
// the displays-moved flag plus a wake of the engine, which then checks the
// displays at once instead of at its next periodic check.
//
// It also listens for the machine or its screens waking up (resume from
// sleep, the session unlocked, the console display switched on; on Linux the
// kernel's word through ResumeWatch): each sets the displays-woke flag and
// wakes the engine, which then restores every display.
//
// Threading: everything the listener creates (the hidden window on Windows,
// the X connection and the resume timer on Linux) belongs to its thread,
// which stop() ends and joins. The flags are set there and taken by the
// engine with atomic exchanges, so a burst of notifications counts as one
// pending change.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "support/result.hpp"
#include "support/worker.hpp"

namespace ambrelle {

class DisplayEvents {
 public:
  // `simulated_displays`: the displays are simulated (LUMO_FAKE_DISPLAYS) and
  // do not follow the system's; on Linux the X libraries are not even loaded.
  DisplayEvents(std::atomic<bool>& displays_moved, std::atomic<bool>& displays_woke,
                std::function<void()> wake_engine, bool simulated_displays = false);
  ~DisplayEvents() { stop(); }
  DisplayEvents(const DisplayEvents&) = delete;
  DisplayEvents& operator=(const DisplayEvents&) = delete;

  // Starts the thread; fails only when it cannot be spawned. When the system
  // offers no notifications the thread warns "display change events
  // unavailable (...); polling only" and ends.
  Status start();
  // Ends the listener and waits for it. Idempotent.
  void stop() { worker_.stop(); }

  // Waits until the listener listens (true) or has given up (false).
  bool wait_until_listening();

  // One notification: log, set the flag, wake the engine. Listener thread only.
  void displays_moved();
  // One wake-up notification, `what` saying what woke: log, set the
  // displays-woke flag, wake the engine. Listener thread only.
  void displays_woke(std::string_view what);

 private:
  struct Listener;  // per platform
  struct ListenerDeleter {
    void operator()(Listener* listener) const;  // per platform, where Listener is complete
  };

  void run();  // per platform; calls listening() once it listens
  void listening(bool ok);
  void interrupt();  // per platform: ends run() from another thread once it listens

  std::atomic<bool>& moved_;
  std::atomic<bool>& woke_;
  std::function<void()> wake_engine_;
  const bool simulated_;
  std::unique_ptr<Listener, ListenerDeleter> listener_;

  std::mutex mutex_;
  std::condition_variable state_changed_;
  enum class State { Starting, Listening, GaveUp } state_ = State::Starting;  // guarded by mutex_
  Worker worker_;
};

}  // namespace ambrelle
