// The Linux build's real backend: the caching backend over sysfs, libddcutil
// and logind.

#include <cstdlib>
#include <memory>

#include "device_changes.hpp"
#include "linux_display_platform.hpp"

namespace hw_display {

std::unique_ptr<DisplayBackend> make_platform_backend() {
  const char* root = std::getenv(kSysfsRootVariable);
  if (root != nullptr && *root != '\0') {
    // A tree of the tests' own: no kernel announces its changes.
    return std::make_unique<CachedDisplayBackend>(
        std::make_unique<LinuxDisplayPlatform>(root, linux_display::kLibddcutil));
  }
  auto changes = std::make_shared<linux_display::DeviceChanges>();
  return std::make_unique<CachedDisplayBackend>(std::make_unique<LinuxDisplayPlatform>(
      "/sys", linux_display::kLibddcutil, [changes] { return changes->changed(); }));
}

}  // namespace hw_display
