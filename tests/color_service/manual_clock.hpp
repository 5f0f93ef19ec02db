#pragma once
// A guard clock that the test steps by hand: each cycle of the guard waits in
// sleep_for until the test lets it go, and simulated time moves by one period.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "color_service/guard_clock.hpp"

namespace ambrelle::testing {

class ManualClock final : public GuardClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep_for(Duration period, const std::atomic<bool>& stopping) override {
    std::unique_lock lock(mutex_);
    ++sleeps_;
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return permits_ > 0 || stopping.load(); });
    waiting_ = false;
    // A cycle the test allowed runs even when the guard is stopping meanwhile.
    if (permits_ == 0) return false;
    --permits_;
    changed_.notify_all();  // run_last_cycle() waits for the permit to be taken
    now_ += period;
    return true;
  }

  void wake() override {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  // Lets the guard run `cycles` checks and returns once it is waiting again
  // after the last; false if it did not come back (it ended).
  bool run_cycles(int cycles) {
    std::unique_lock lock(mutex_);
    for (int i = 0; i < cycles; ++i) {
      if (!changed_.wait_for(lock, kPatience, [&] { return waiting_ && permits_ == 0; })) {
        return false;
      }
      const std::uint64_t before = sleeps_;
      ++permits_;
      changed_.notify_all();
      if (!changed_.wait_for(lock, kPatience, [&] { return sleeps_ > before; })) return false;
    }
    return true;
  }

  // Lets the guard run one check after which nothing is left to guard: true
  // once it took the check and then began no new period (it waits, with no
  // timer, for a ramp to be wanted).
  bool run_last_cycle() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return waiting_ && permits_ == 0; })) return false;
    const std::uint64_t before = sleeps_;
    ++permits_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kPatience, [&] { return permits_ == 0; })) return false;
    // A guard that would go on begins its next period at once.
    return !changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return sleeps_ > before; });
  }

  // How often the guard began to wait a period.
  std::uint64_t sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Lets the guard run one check without waiting for it.
  void release_one() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }

 private:
  // Only a guard that has ended takes this long; a cycle takes microseconds.
  static constexpr std::chrono::seconds kPatience{20};

  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{};             // guarded by mutex_
  int permits_ = 0;             // guarded by mutex_
  std::uint64_t sleeps_ = 0;    // guarded by mutex_: how often the guard began to wait
  bool waiting_ = false;        // guarded by mutex_: the guard waits a period now
};

}  // namespace ambrelle::testing
