/*
 * Keeps a shared flag in step with whether another process holds the claim. A ClaimWatch decides
 * when to look and gives the answer; the watcher thread stores that answer and acts only when it
 * differs from the one before. probe_at_startup() belongs before start_watcher(), because both use
 * the same watch and the first answer is what the watcher compares with.
 */
#include "app/hardware_claim.hpp"

#include <condition_variable>
#include <mutex>

#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::claim"};

class PollingWatch final : public ClaimWatch {
 public:
  explicit PollingWatch(std::function<bool()> probe) : probe_(std::move(probe)) {}
  bool probe() override { return probe_(); }
  // The predicate wait gives true only when stopping, hence the negation: a full period returns
  // true, and a stop returns false at once, even one made before the wait began.
  bool wait(std::chrono::milliseconds period, bool /*held*/) override {
    std::unique_lock lock(mutex_);
    return !stop_signal_.wait_for(lock, period, [this] { return stopping_; });
  }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so that a waiter cannot check the flag, miss the notification and
      // then sleep out its period.
      stopping_ = true;
    }
    stop_signal_.notify_all();
  }

 private:
  std::function<bool()> probe_;
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<ClaimWatch> polling_claim_watch(std::function<bool()> probe) {
  return std::make_unique<PollingWatch>(std::move(probe));
}

HardwareClaim::HardwareClaim(std::atomic<bool>& flag, Result<std::filesystem::path> lock_file)
    : held_(flag) {
  if (lock_file) {
    watch_ = watch_claim_file(*lock_file);
  } else {
    // The reason is captured by value because the probe outlives the constructor's argument.
    watch_ = polling_claim_watch([why = lock_file.error()] {
      kLog.warn("could not open {}: {}", kClaimLockName, why);
      return true;
    });
  }
}

HardwareClaim::HardwareClaim(std::atomic<bool>& flag, Probe probe)
    : watch_(polling_claim_watch(std::move(probe))), held_(flag) {}

HardwareClaim::HardwareClaim(std::atomic<bool>& flag, std::unique_ptr<ClaimWatch> watch)
    : watch_(std::move(watch)), held_(flag) {}

void HardwareClaim::probe_at_startup() {
  bool held = watch_->probe();
  held_.store(held);
  if (held) kLog.info("another instance holds the screen; leaving it alone");
}

Status HardwareClaim::start_watcher(std::function<void()> on_free, std::chrono::milliseconds period) {
  return watcher_.start(
      "lumo-claim-watch",
      [this, on_free = std::move(on_free), period](Worker::Context&) mutable { watch(std::move(on_free), period); },
      [this] { watch_->stop(); });
}

void HardwareClaim::watch(std::function<void()> on_free, std::chrono::milliseconds period) {
  while (watch_->wait(period, held_.load())) {
    bool held = watch_->probe();
    // The exchange gives the previous answer: true then false runs on_free once, and a further
    // false does nothing.
    bool was_held = held_.exchange(held);
    if (held == was_held) continue;
    if (held) {
      kLog.info("another instance took the screen; leaving it alone");
    } else {
      kLog.info("the screen is ours again");
      // The flag is already false here, so the callback sees the screens as free. It runs on the
      // watcher thread and must not call stop(), which would join that thread from itself.
      if (on_free) on_free();
    }
  }
}

}  // namespace ambrelle
