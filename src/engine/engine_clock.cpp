/*
 * Puts the waiting thread to sleep on a doorbell until a flag is set or a steady-clock deadline
 * passes, and offers that wait together with the real clocks. The flag carries the wake and the
 * doorbell only ends the sleep, so a wake is kept even when nobody is sleeping.
 */
#include "engine/engine_clock.hpp"

#include <utility>


namespace ambrelle {

void WakeSignal::wake() {
  bool ring;
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    ring = sleeping_;
  }
  if (ring) rung_.ring();
}

bool WakeSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

bool WakeSignal::wait_for(Duration timeout) {
  const auto due = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint32_t seen;
    {
      std::lock_guard lock(mutex_);
      if (pending_ || std::chrono::steady_clock::now() >= due) return std::exchange(pending_, false);
      sleeping_ = true;
      // Read under the mutex: a wake after the unlock rings past `seen`, so the wait cannot sleep
      // through it.
      seen = rung_.rings();
    }
    rung_.wait(seen, due);
    std::lock_guard lock(mutex_);
    sleeping_ = false;
  }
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
