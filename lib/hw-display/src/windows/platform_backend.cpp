// The Windows build's real backend: the caching backend over GDI enumeration,
// dxva2 and WMI.

#include <memory>

#include "system_apis.hpp"
#include "windows_display_platform.hpp"

namespace hw_display {

std::unique_ptr<DisplayBackend> make_platform_backend() {
  return std::make_unique<CachedDisplayBackend>(std::make_unique<WindowsDisplayPlatform>(
      enumerate_gdi_monitors, make_dxva2_api(), make_wmi_api()));
}

}  // namespace hw_display
