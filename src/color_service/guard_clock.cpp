#include "color_service/guard_clock.hpp"

namespace ambrelle {
namespace {

class SteadyGuardClock final : public GuardClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready,
                  TimePoint due, const std::function<bool()>& news) override {
    return ready.wait_until(lock, due, news);
  }
};

}  // namespace

std::shared_ptr<GuardClock> steady_guard_clock() { return std::make_shared<SteadyGuardClock>(); }

}  // namespace ambrelle
