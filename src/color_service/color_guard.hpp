#pragma once
// The colour guard: checks once a period that the ramps the program wants are
// still on screen, puts back any that something else overwrote, notices when
// another program keeps fighting over the gamma ramps, and hands a display
// that will not take its ramp back to the schedule.
//
// Threading model: the guard has no thread of its own. It lives on the colour
// worker, "lumo-color", which owns the backend: between jobs the worker asks
// the guard when its next check is due, waits for a job no longer than that,
// and runs the check itself when none came. So a check wakes one thread once
// a period and hands nothing to another, and while no ramp is wanted there is
// no check to wait for: the worker then sleeps, with no timer, until a job
// comes. The guard's scores are private to the worker. The wanted ramps
// (GuardedColor) are shared with the colour service's callers; their mutex is
// held for short map operations only.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "color_service/guard_clock.hpp"
#include "hw_color/color_backend.hpp"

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
    std::shared_ptr<GuardedColor> guarded;
    // The process-wide flags; they must outlive the guard.
    const std::atomic<bool>* held_elsewhere = nullptr;
    const std::atomic<bool>* exiting = nullptr;
    std::shared_ptr<GuardClock> clock;
    std::chrono::milliseconds period{1000};
  };

  explicit ColorGuard(Context context);

  // When the next check is due: a period after the last check, or after the
  // first ramp was wanted; nothing while no ramp is wanted (the scores are
  // then forgotten: a new ramp starts with a clean score).
  std::optional<GuardClock::TimePoint> next_check();
  // One check, on the worker with its backend.
  void check(ColorBackend& backend);

  GuardClock& clock() { return *clock_; }

 private:
  void forget_scores();

  std::shared_ptr<GuardedColor> guarded_;
  const std::atomic<bool>& held_elsewhere_;
  const std::atomic<bool>& exiting_;
  std::shared_ptr<GuardClock> clock_;
  std::chrono::milliseconds period_;

  std::optional<GuardClock::TimePoint> due_;
  std::map<DisplayId, unsigned> loss_scores_;
  std::set<DisplayId> contested_;
  std::map<DisplayId, unsigned> put_back_failures_;
};

}  // namespace ambrelle
