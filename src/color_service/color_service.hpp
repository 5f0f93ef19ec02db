#pragma once
// The colour worker and ColorService, the handle the rest of the program
// holds to reach it; the service also starts the colour guard.
//
// Threading model: one thread, "lumo-color", owns the ColorBackend (device
// contexts, saved ramps) and is the only thread that touches it. Callers on
// any thread (the engine, commands, the main thread at exit) post one-shot
// jobs to its unbounded FIFO queue and block, without a time limit, on a
// reply made for that one request; the jobs run one at a time in the order
// they were posted. The colour guard lives on the same thread: while a ramp
// is guarded the worker waits for jobs no longer than until the guard's next
// check and runs the check between jobs (color_guard.hpp). The wanted ramps
// (GuardedColor) are the only data shared between the threads; their mutex
// is held for short map operations only. A ramp applied by a job is recorded
// as wanted by that same job on the worker, so the record always follows the
// order in which ramps reached the screen.
//
// The worker ends when the service is destroyed (the queue closes and the
// jobs already posted run) or when a job or a check fails with an exception;
// from then on every request logs that the worker is gone and answers with
// its empty result, and nothing is guarded any more.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "color_service/color_guard.hpp"
#include "color_service/guard_clock.hpp"
#include "support/job_channel.hpp"
#include "hw_color/color_backend.hpp"
#include "support/result.hpp"
#include "support/worker.hpp"

namespace ambrelle {

using hw_color::ColorDisplay;

// Creates the backend; called once, on the worker thread.
using ColorBackendFactory = std::function<std::unique_ptr<ColorBackend>()>;

// FakeColorBackend, with a warning, when `fake_displays` (the value of
// LUMO_FAKE_DISPLAYS, null when unset) is not empty; otherwise the platform's
// backend with `trust_card_ramp`.
std::unique_ptr<ColorBackend> select_color_backend(const char* fake_displays,
                                                   bool trust_card_ramp);

enum class ColorOutcome : std::uint8_t {
  Applied,     // the ramp is on screen (or the driver gave no way to check)
  Deferred,    // another process holds the screens; recorded as wanted, not written
  Refused,     // the driver took the ramp and showed something else
  NotApplied,  // any other failure, the worker is gone, or the program is exiting
};

// How the guard keeps time; the program uses the defaults.
struct GuardTiming {
  std::shared_ptr<GuardClock> clock = steady_guard_clock();
  std::chrono::milliseconds period{1000};
};

class ColorService {
 public:
  // Starts "lumo-color", which guards the wanted ramps too. `held_elsewhere`
  // (another process holds the screens) and `exiting` (no ramp is applied
  // while it is set, only restored) are the process-wide flags; they must
  // outlive the service. Fails with "the colour worker
  // thread must start".
  static Result<std::unique_ptr<ColorService>, std::string> start(
      const std::atomic<bool>& held_elsewhere, const std::atomic<bool>& exiting,
      ColorBackendFactory make_backend, GuardTiming timing = {});

  // stop().
  ~ColorService();
  // Closes the queue, lets the posted jobs finish and joins the worker; a
  // request from then on finds the worker gone. Idempotent.
  void stop();
  ColorService(const ColorService&) = delete;
  ColorService& operator=(const ColorService&) = delete;

  // The displays found; nothing when the worker is gone.
  std::optional<std::vector<ColorDisplay>> scan();
  // Loads `ramp` on the display and, when it is on screen, guards it.
  ColorOutcome set_ramp(const DisplayId& id, const Ramp& ramp);
  // Stops guarding the display and gives it its own ramp back. Works while
  // exiting; does nothing to the hardware while another process holds it.
  void restore(const DisplayId& id);
  // Stops guarding the display without touching the hardware.
  void forget(const DisplayId& id);
  // Whether some display keeps losing its colour to another program.
  bool is_contended() const;

  // The displays whose ramp is guarded, and the ramp guarded for one.
  std::vector<DisplayId> guarded_ids() const;
  std::optional<Ramp> guarded_ramp(const DisplayId& id) const;

 private:
  ColorService(const std::atomic<bool>& held_elsewhere, const std::atomic<bool>& exiting,
               JobSender<ColorBackend> jobs);

  static void run(JobReceiver<ColorBackend> jobs, ColorBackendFactory make_backend,
                  ColorGuard guard);
  template <typename Op>
  auto request(Op op) -> std::optional<std::invoke_result_t<Op&, ColorBackend&>>;

  const std::atomic<bool>& held_elsewhere_;
  const std::atomic<bool>& exiting_;
  // Displays whose last write failed (not refused); a failure is warned
  // about once, until a write succeeds again.
  mutable std::mutex failing_mutex_;
  std::set<DisplayId> failing_;  // guarded by failing_mutex_
  std::shared_ptr<GuardedColor> guarded_;
  JobSlot<ColorBackend> jobs_;
  Worker worker_;
};

}  // namespace ambrelle
