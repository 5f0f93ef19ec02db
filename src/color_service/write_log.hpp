#pragma once
// The colour worker's record of its writes: a ColorBackend around the real
// one that logs, at debug level, every ramp it loads with the number of
// entries that changed since the last ramp it loaded on that display, and
// every restore. A write that changes nothing is a wasted wake-up of the
// graphics driver; these lines let a run (and the idle benchmark) count them.
//
// Threading: like every backend, used by the colour worker alone.

#include <map>
#include <memory>
#include <vector>

#include "hw_color/color_backend.hpp"

namespace ambrelle {

class LoggedColorBackend final : public hw_color::ColorBackend {
 public:
  explicit LoggedColorBackend(std::unique_ptr<hw_color::ColorBackend> backend);

  std::vector<hw_color::ColorDisplay> scan() override;
  hw_color::Result<void> apply_ramp(const hw_color::DisplayId& id,
                                    const hw_color::Ramp& ramp) override;
  bool holds_ramp(const hw_color::DisplayId& id, const hw_color::Ramp& ramp) override;
  hw_color::Result<void> restore_ramp(const hw_color::DisplayId& id) override;
  std::optional<int> time_check(std::chrono::steady_clock::time_point due) override {
    return backend_->time_check(due);
  }

 private:
  std::unique_ptr<hw_color::ColorBackend> backend_;
  // The last ramp loaded on each display since its own was restored.
  std::map<hw_color::DisplayId, hw_color::Ramp> loaded_;
};

}  // namespace ambrelle
