#pragma once
// Simulated colour hardware, chosen when LUMO_FAKE_DISPLAYS is non-empty:
//   "external-1"  "ASUS PG32UCDP"     accepts colour
//   "internal-1"  "Built-in Display"  does not
// It remembers the last ramp applied to each display.
//
// Threading: like every backend, one thread only.

#include <map>

#include "hw_color/color_backend.hpp"

namespace hw_color {

class FakeColorBackend final : public ColorBackend {
 public:
  std::vector<ColorDisplay> scan() override;
  Result<void> apply_ramp(const DisplayId& id, const Ramp& ramp) override;
  bool holds_ramp(const DisplayId& id, const Ramp& ramp) override;
  Result<void> restore_ramp(const DisplayId& id) override;

 private:
  static Result<void> check(const DisplayId& id);

  std::map<DisplayId, Ramp> shown_;
};

}  // namespace hw_color
