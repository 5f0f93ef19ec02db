#include "color_service/guard_clock.hpp"

#include <condition_variable>
#include <mutex>

namespace ambrelle {
namespace {

class SteadyGuardClock final : public GuardClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  bool sleep_for(Duration period, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    // Nothing ever notifies but a stop request, so this waits the full period.
    wake_.wait_for(lock, stop, period, [] { return false; });
    return !stop.stop_requested();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

}  // namespace

std::shared_ptr<GuardClock> steady_guard_clock() { return std::make_shared<SteadyGuardClock>(); }

}  // namespace ambrelle
