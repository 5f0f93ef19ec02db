#include "color_service/guard_clock.hpp"

#include <condition_variable>
#include <mutex>

namespace ambrelle {
namespace {

class SteadyGuardClock final : public GuardClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  bool sleep_for(Duration period, const std::atomic<bool>& stopping) override {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, period, [&] { return stopping.load(); });
  }

  void wake() override {
    // Taking the mutex orders this after a sleeper's look at its flag, so the
    // wake-up cannot fall between that look and its wait.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace

std::shared_ptr<GuardClock> steady_guard_clock() { return std::make_shared<SteadyGuardClock>(); }

}  // namespace ambrelle
