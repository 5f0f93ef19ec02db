// The platform backend of a build that cannot drive monitors on its system
// yet: it finds no monitor, so the program lists no display and writes
// nothing, and it says so once, when the display worker creates it.

#include <memory>

#include "hw_display/cached_display_backend.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "support/log.hpp"

namespace hw_display {
namespace {

constexpr ambrelle::log::Target kLog{"hw_display"};

class NoMonitors final : public DisplayPlatform {
 public:
  std::vector<MonitorEntry> enumerate_monitors() override { return {}; }
  FriendlyNames friendly_names() override { return {}; }
  std::vector<PanelEntry> list_panels() override { return {}; }
  std::unique_ptr<DisplayControl> open_panel(const PanelEntry&) override { return nullptr; }
  std::optional<ProbedControl> probe_ddc(const MonitorEntry&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<DisplayBackend> make_platform_backend() {
  kLog.warn(
      "this build cannot drive monitors on this system, so no display will be listed; set {} "
      "to try the program with simulated displays",
      kFakeDisplaysVariable);
  return std::make_unique<CachedDisplayBackend>(std::make_unique<NoMonitors>());
}

}  // namespace hw_display
