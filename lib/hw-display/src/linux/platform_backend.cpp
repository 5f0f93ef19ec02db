// The Linux build's real backend: the caching backend over sysfs, libddcutil
// and logind.

#include <cstdlib>
#include <memory>

#include "linux_display_platform.hpp"

namespace hw_display {

std::unique_ptr<DisplayBackend> make_platform_backend() {
  const char* root = std::getenv(kSysfsRootVariable);
  return std::make_unique<CachedDisplayBackend>(std::make_unique<LinuxDisplayPlatform>(
      root != nullptr && *root != '\0' ? root : "/sys", linux_display::kLibddcutil));
}

}  // namespace hw_display
