#pragma once
// Whether the program's colour is leaving the screens, and why: the one owner
// of the `exiting` flag that the colour worker and its guard read. While it
// is set no ramp is applied or put back, only restored.
//
// Two ways set it. The installer takes the screens for an update and may give
// them back when the hand-over fails; leaving (a quit, a stop request, the
// hand-over done) is for good: nothing gives the screens back afterwards.
//
// Threading: every verb from any thread.

#include <atomic>
#include <mutex>

namespace ambrelle {

class ExitState {
 public:
  // For the colour worker: applies nothing while set.
  const std::atomic<bool>& flag() const { return exiting_; }
  bool exiting() const { return exiting_.load(); }

  // The installer takes the screens.
  void hand_to_installer();
  // The hand-over failed: colour may be applied again, unless the program
  // began to leave meanwhile.
  void take_back();
  // The program leaves; nothing takes the screens back after this.
  void leave_for_good();

 private:
  std::mutex mutex_;  // orders taking back against leaving
  bool leaving_ = false;      // guarded by mutex_
  std::atomic<bool> exiting_{false};
};

}  // namespace ambrelle
