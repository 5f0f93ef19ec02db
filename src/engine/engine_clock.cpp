#include "engine/engine_clock.hpp"

#include <utility>

namespace ambrelle {

void WakeSignal::wake() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  changed_.notify_one();
}

bool WakeSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

bool WakeSignal::wait_for(Duration timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return pending_; });
  return std::exchange(pending_, false);
}

namespace {

class SystemEngineClock final : public EngineClock {
 public:
  Instant now() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  TimePoint monotonic() override { return std::chrono::steady_clock::now(); }
  bool wait(WakeSignal& signal, Duration timeout) override { return signal.wait_for(timeout); }
};

}  // namespace

std::shared_ptr<EngineClock> system_engine_clock() {
  return std::make_shared<SystemEngineClock>();
}

}  // namespace ambrelle
