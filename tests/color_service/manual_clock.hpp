#pragma once
// A guard clock that the test steps by hand: the colour worker's wait for a
// guard check lasts until the test lets it go, and simulated time then
// moves to the check's due time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "color_service/guard_clock.hpp"

namespace ambrelle::testing {

class ManualClock final : public GuardClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  Jobs::Received receive_until(Jobs& jobs, TimePoint due) override {
    return jobs.receive_or_give_up(
        [&](std::unique_lock<std::mutex>& lock, const std::function<bool()>& news) {
          return wait_until(lock, due, news);
        });
  }

  // How often the worker began to wait for a check.
  std::uint64_t sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Lets the worker run `cycles` checks and returns once it is waiting for
  // the next one after the last; false if it did not come back (nothing is
  // guarded any more, or it ended).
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

  // Lets the worker run one check after which nothing is left to guard: true
  // once it took the check and then began no new wait for one (it waits, with
  // no timer, for a job).
  bool run_last_cycle() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return waiting_ && permits_ == 0; })) return false;
    const std::uint64_t before = sleeps_;
    ++permits_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kPatience, [&] { return permits_ == 0 && !waiting_; })) return false;
    return rests_since(lock, before);
  }

  // True when the worker begins no wait for a check for a while: it has
  // nothing to guard.
  bool rests() {
    std::unique_lock lock(mutex_);
    if (waiting_) return false;
    return rests_since(lock, sleeps_);
  }

  // Lets the worker run one check without waiting for it.
  void release_one() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }

 private:
  // The wait of receive_until: until news, or a permit from the test.
  bool wait_until(std::unique_lock<std::mutex>& lock, TimePoint due,
                  const std::function<bool()>& news) {
    {
      std::lock_guard mine(mutex_);
      ++sleeps_;
      waiting_ = true;
      changed_.notify_all();
    }
    // Neither news nor the test's permits ring for this wait: look for them
    // every millisecond, with the channel's lock released meanwhile.
    bool permitted = false;
    while (!news()) {
      {
        std::lock_guard mine(mutex_);
        if (permits_ > 0) {
          --permits_;
          if (now_ < due) now_ = due;
          permitted = true;
        }
      }
      if (permitted) break;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    std::lock_guard mine(mutex_);
    waiting_ = false;
    changed_.notify_all();  // run_last_cycle() waits for the permit to be taken
    return !permitted;
  }

  // Only a worker that has ended takes this long; a cycle takes microseconds.
  static constexpr std::chrono::seconds kPatience{20};

  bool rests_since(std::unique_lock<std::mutex>& lock, std::uint64_t before) {
    // A worker that would go on begins its next wait at once.
    return !changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return sleeps_ > before; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{};             // guarded by mutex_
  int permits_ = 0;             // guarded by mutex_
  std::uint64_t sleeps_ = 0;    // guarded by mutex_: how often the worker began to wait
  bool waiting_ = false;        // guarded by mutex_: the worker waits for a check now
};

}  // namespace ambrelle::testing
