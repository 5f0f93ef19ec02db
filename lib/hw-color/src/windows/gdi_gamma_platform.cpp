// The GDI calls behind WindowsColorBackend, and the colour library's platform
// backend on Windows. Monitors come from the display library's enumeration,
// so that hardware_key gives both libraries the same ids.
//
// Threading: the colour worker only (see gamma_backend.hpp).

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "gamma_backend.hpp"
#include "hw_display/gdi_monitors.hpp"
#include "path_colors.hpp"
#include "support/windows/wide_text.hpp"

namespace hw_color {
namespace {

class GdiGammaPlatform final : public GammaPlatform {
 public:
  std::vector<hw_display::MonitorEntry> enumerate_monitors() override {
    return hw_display::enumerate_gdi_monitors();
  }

  Context create_context(const std::string& device_name) override {
    return CreateDCW(L"DISPLAY", ambrelle::win::widen(device_name).c_str(), nullptr, nullptr);
  }

  bool delete_context(Context context) override {
    return DeleteDC(static_cast<HDC>(context)) != FALSE;
  }

  std::optional<Ramp> read_ramp(Context context) override {
    Ramp ramp;
    if (!GetDeviceGammaRamp(static_cast<HDC>(context), ramp.channels.data())) return std::nullopt;
    return ramp;
  }

  bool write_ramp(Context context, const Ramp& ramp) override {
    // The call does not write through its pointer; it is declared without const.
    Ramp copy = ramp;
    return SetDeviceGammaRamp(static_cast<HDC>(context), copy.channels.data()) != FALSE;
  }

  int color_management_caps(Context context) override {
    return GetDeviceCaps(static_cast<HDC>(context), COLORMGMTCAPS);
  }

  ambrelle::Result<std::vector<PathColor>, std::string> path_colors() override {
    return query_path_colors();
  }
};

static_assert(kGammaRampCapability == CM_GAMMA_RAMP);
// GetDeviceGammaRamp and SetDeviceGammaRamp exchange WORD[3][256].
static_assert(sizeof(Ramp) == sizeof(WORD[3][256]));

}  // namespace

std::unique_ptr<ColorBackend> make_platform_backend(bool trust_card_ramp) {
  return std::make_unique<WindowsColorBackend>(std::make_unique<GdiGammaPlatform>(),
                                               trust_card_ramp);
}

}  // namespace hw_color
