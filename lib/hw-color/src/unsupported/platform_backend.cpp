// The platform backend of a build that cannot load gamma ramps on its system
// yet: it finds no display, so no colour is ever written, and it says so once,
// when the colour worker creates it.

#include <memory>

#include "hw_color/color_backend.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "support/log.hpp"

namespace hw_color {
namespace {

constexpr ambrelle::log::Target kLog{"hw_color"};

class NoColorBackend final : public ColorBackend {
 public:
  std::vector<ColorDisplay> scan() override { return {}; }
  Result<void> apply_ramp(const DisplayId& id, const Ramp&) override {
    return ambrelle::fail(ColorError::not_found(id));
  }
  bool holds_ramp(const DisplayId&, const Ramp&) override { return false; }
  Result<void> restore_ramp(const DisplayId& id) override {
    return ambrelle::fail(ColorError::not_found(id));
  }
};

}  // namespace

std::unique_ptr<ColorBackend> make_platform_backend(bool /*trust_card_ramp*/) {
  kLog.warn(
      "this build cannot change the screen colour on this system, so no display will take a "
      "colour; set {} to try the program with simulated colour",
      hw_display::kFakeDisplaysVariable);
  return std::make_unique<NoColorBackend>();
}

}  // namespace hw_color
