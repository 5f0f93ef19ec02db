// The platform backend of a build that cannot load gamma ramps on its system
// yet: it finds no display, so no colour is ever written, and it says so once,
// when the colour worker creates it.

#include <memory>

#include "hw_color/color_backend.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "no_color_backend.hpp"
#include "support/log.hpp"

namespace hw_color {
namespace {
constexpr ambrelle::log::Target kLog{"hw_color"};
}  // namespace

std::unique_ptr<ColorBackend> make_platform_backend(bool /*trust_card_ramp*/) {
  kLog.warn(
      "this build cannot change the screen colour on this system, so no display will take a "
      "colour; set {} to try the program with simulated colour",
      hw_display::kFakeDisplaysVariable);
  return no_color_backend();
}

}  // namespace hw_color
