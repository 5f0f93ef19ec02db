#pragma once
// The colour guard: checks once a period that the ramps the program wants are
// still on screen, puts back any that something else overwrote, notices when
// another program keeps fighting over the gamma ramps, and hands a display
// that will not take its ramp back to the schedule.
//
// Threading model: the guard is one thread, "lumo-color-guard", started and
// joined by ColorGuard. Its scores are private to that thread. It never
// touches the hardware itself: each cycle it posts one check job to the
// colour worker and waits for the answer. While no ramp is wanted it runs no
// cycles at all: it sleeps, with no timer, until a ramp is wanted. The wanted ramps (GuardedColor) are
// shared with the colour service's callers and with the worker; their mutex
// is held for short map operations only, never while waiting for the worker.
// The guard ends when its owner destroys it, when the worker is gone, or when
// the worker drops its check job unanswered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "color_service/guard_clock.hpp"
#include "support/job_channel.hpp"
#include "hw_color/color_backend.hpp"
#include "support/result.hpp"

namespace ambrelle {

using hw_color::ColorBackend;
using hw_color::DisplayId;
using hw_color::Ramp;

// The colour the program wants on screen, shared by the colour service, its
// worker and the guard.
struct GuardedColor {
  mutable std::mutex mutex;
  // The ramp each display should be showing; empty when nothing is guarded.
  std::map<DisplayId, Ramp> ramps;  // guarded by mutex
  // Notified, under mutex, whenever a ramp is added: a guard with nothing to
  // guard waits on it.
  std::condition_variable ramp_added;
  // Whether some display keeps losing its colour to another writer; written
  // by the guard alone.
  std::atomic<bool> contended{false};
};

class ColorGuard {
 public:
  // A score above this marks a display as fought over...
  static constexpr unsigned kContestedAbove = 11;
  // ...and one below this clears it again.
  static constexpr unsigned kCalmBelow = 3;
  static constexpr unsigned kMaxScore = 16;
  // Failed put-backs in a row after which a display is handed back.
  static constexpr unsigned kMaxPutBackFailures = 5;

  struct Context {
    JobSender<ColorBackend> jobs;
    std::shared_ptr<GuardedColor> guarded;
    // The process-wide flags; they must outlive the guard.
    const std::atomic<bool>* held_elsewhere = nullptr;
    const std::atomic<bool>* exiting = nullptr;
    std::shared_ptr<GuardClock> clock;
    std::chrono::milliseconds period{1000};
  };

  // Starts "lumo-color-guard"; fails with "the colour guard thread must start".
  static Result<std::unique_ptr<ColorGuard>, std::string> start(Context context);

  // Stops the guard and joins its thread.
  ~ColorGuard();
  ColorGuard(const ColorGuard&) = delete;
  ColorGuard& operator=(const ColorGuard&) = delete;

 private:
  explicit ColorGuard(Context context);

  void run();
  // Returns once some ramp is wanted; false when the guard is to end.
  bool wait_for_a_ramp();
  // One check; false when the guard is to end.
  bool cycle();
  void forget_scores();

  JobSlot<ColorBackend> jobs_;
  std::shared_ptr<GuardedColor> guarded_;
  const std::atomic<bool>& held_elsewhere_;
  const std::atomic<bool>& exiting_;
  std::shared_ptr<GuardClock> clock_;
  std::chrono::milliseconds period_;

  // The guard thread's own state.
  std::map<DisplayId, unsigned> loss_scores_;
  std::set<DisplayId> contested_;
  std::map<DisplayId, unsigned> put_back_failures_;

  std::atomic<bool> stopping_{false};  // set once, by the destructor
  std::thread thread_;  // last: it starts after, and stops before, everything above
};

}  // namespace ambrelle
