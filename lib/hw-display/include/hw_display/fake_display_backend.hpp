#pragma once
// Two simulated displays, for running the program without touching hardware:
//   "external-1"  "ASUS PG32UCDP"     Ddc            brightness, contrast
//   "internal-1"  "Built-in Display"  InternalPanel  brightness
// Every level starts at 50. Chosen when LUMO_FAKE_DISPLAYS is non-empty.
//
// Threading: like every backend, one thread only.

#include <map>
#include <utility>

#include "hw_display/display_backend.hpp"

namespace hw_display {

// The environment variable that asks for simulated displays and colour.
inline constexpr const char* kFakeDisplaysVariable = "LUMO_FAKE_DISPLAYS";

class FakeDisplayBackend final : public DisplayBackend {
 public:
  FakeDisplayBackend();

  Result<std::vector<DisplayInfo>> scan() override;
  std::vector<DisplayId> attached_ids() override;
  Result<std::uint8_t> read_level(const DisplayId& id, Metric metric) override;
  Result<void> write_level(const DisplayId& id, Metric metric, std::uint8_t percent) override;

 private:
  Result<void> check(const DisplayId& id, Metric metric) const;

  std::vector<DisplayInfo> displays_;
  std::map<std::pair<DisplayId, Metric>, std::uint8_t> levels_;
};

}  // namespace hw_display
