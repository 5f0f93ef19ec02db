/*
 * Supplies the real-time clock by passing each wait straight to the job channel, so it keeps no
 * state.
 */
#include "color_service/guard_clock.hpp"

namespace ambrelle {
namespace {

class SteadyGuardClock final : public GuardClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  Jobs::Received receive_until(Jobs& jobs, TimePoint due) override {
    return jobs.receive_until(due);
  }

#ifndef _WIN32
  // Left out on Windows, where the base class version waits for the time alone.
  Jobs::Received receive_until_answer(Jobs& jobs, TimePoint due, int descriptor) override {
    return jobs.receive_until(due, descriptor);
  }
#endif
};

}  // namespace

std::shared_ptr<GuardClock> steady_guard_clock() { return std::make_shared<SteadyGuardClock>(); }

}  // namespace ambrelle
