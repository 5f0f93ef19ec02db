#pragma once
// The Windows display platform: monitors from GDI enumeration, friendly names
// and laptop panels from WMI, everything else over DDC/CI. Portable over its
// three seams so that the whole backend runs on scripted answers in tests;
// windows/system_apis.hpp gives the real ones.
//
// Threading: the display worker alone creates, uses and drops it.

#include <functional>
#include <memory>
#include <vector>

#include "ddc.hpp"
#include "hw_display/cached_display_backend.hpp"
#include "wmi_panels.hpp"

namespace hw_display {

using MonitorEnumerator = std::function<std::vector<MonitorEntry>()>;

class WindowsDisplayPlatform final : public DisplayPlatform {
 public:
  WindowsDisplayPlatform(MonitorEnumerator enumerate, std::unique_ptr<DdcApi> ddc,
                         std::unique_ptr<WmiApi> wmi);

  std::vector<MonitorEntry> enumerate_monitors() override { return enumerate_(); }
  FriendlyNames friendly_names() override { return wmi_.friendly_names(); }
  std::vector<PanelEntry> list_panels() override { return wmi_.list_panels(); }
  std::unique_ptr<DisplayControl> open_panel(const PanelEntry& panel) override {
    return wmi_.open_panel(panel);
  }
  std::optional<ProbedControl> probe_ddc(const MonitorEntry& monitor) override {
    return hw_display::probe_ddc(*ddc_, monitor.monitor);
  }

 private:
  MonitorEnumerator enumerate_;
  // The controls handed out refer to these; the caching backend drops every
  // control before the platform.
  std::unique_ptr<DdcApi> ddc_;
  WmiPanels wmi_;
};

}  // namespace hw_display
