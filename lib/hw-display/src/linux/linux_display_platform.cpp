/*
 * Builds the list of attached displays from sysfs and adds what libddcutil finds beyond it.
 * enumerate_monitors() answers from the remembered list while no change is reported and the list
 * is younger than kTrustFor; scan_monitors() reads sysfs each time, then runs DDC detection over
 * the same connectors. Both store the sysfs list through remember(), so a scan also renews what
 * later enumerations return.
 */
#include "linux_display_platform.hpp"

#include <algorithm>
#include <utility>

namespace hw_display {

using linux_display::Backlight;
using linux_display::Connector;

// panels_ and ddc_ are built from root_, so root_ must stay declared before them.
LinuxDisplayPlatform::LinuxDisplayPlatform(std::filesystem::path sysfs_root, std::string ddcutil,
                                           ChangeSource changes)
    : root_(std::move(sysfs_root)),
      changes_(std::move(changes)),
      panels_(root_),
      ddc_(root_, std::move(ddcutil)) {}

std::vector<MonitorEntry> LinuxDisplayPlatform::attached(
    const std::vector<Connector>& connectors, const std::vector<Backlight>& backlights) const {
  std::vector<MonitorEntry> monitors;
  for (const Connector& connector : connectors) {
    MonitorEntry entry;
    entry.device_name = connector.name;
    entry.device_path = connector.folder.string();
    entry.device_string = connector.monitor_name;
    entry.id = connector.id;
    monitors.push_back(std::move(entry));
  }
  // A panel whose connector could not be told is still a display.
  for (const Backlight& backlight : backlights) {
    // One with a connector is already in the list as that connector's entry.
    if (!backlight.connector.empty()) continue;
    MonitorEntry entry;
    entry.device_name = backlight.name;
    entry.device_path = backlight.folder.string();
    entry.id = backlight.id;
    monitors.push_back(std::move(entry));
  }
  return monitors;
}

void LinuxDisplayPlatform::remember(const std::vector<MonitorEntry>& monitors) {
  std::lock_guard lock(attached_mutex_);
  last_attached_ = monitors;
  attached_read_at_ = std::chrono::steady_clock::now();
}

std::vector<MonitorEntry> LinuxDisplayPlatform::enumerate_monitors() {
  {
    std::lock_guard lock(attached_mutex_);
    // The events are taken first, so that one arriving while sysfs is read
    // is not lost with the list it may already be in.
    const bool changed = !changes_ || changes_();
    if (!changed && last_attached_ &&
        std::chrono::steady_clock::now() - attached_read_at_ < kTrustFor) {
      return *last_attached_;
    }
  }
  // Read with the mutex released, so that a slow walk of sysfs does not hold up the other thread's
  // call.
  auto connectors = linux_display::connected_connectors(root_);
  std::vector<MonitorEntry> monitors = attached(connectors, panels_.list(connectors));
  remember(monitors);
  return monitors;
}

std::vector<MonitorEntry> LinuxDisplayPlatform::scan_monitors() {
  auto connectors = linux_display::connected_connectors(root_);
  std::vector<MonitorEntry> monitors = attached(connectors, panels_.list(connectors));
  // Stored before the DDC results are merged in: later enumerations return the sysfs entries
  // alone, without libddcutil's names or the monitors it matched to no connector.
  remember(monitors);
  std::vector<MonitorEntry> ddc_only = ddc_.detect(connectors);
  for (MonitorEntry& monitor : monitors) {
    // An EDID without a name descriptor: libddcutil's model name, if it has one.
    if (monitor.device_string.empty()) monitor.device_string = ddc_.name_of(monitor.id);
  }
  monitors.insert(monitors.end(), std::make_move_iterator(ddc_only.begin()),
                  std::make_move_iterator(ddc_only.end()));
  return monitors;
}

std::vector<PanelEntry> LinuxDisplayPlatform::list_panels() {
  std::vector<PanelEntry> panels;
  for (const Backlight& backlight : panels_.list(linux_display::connected_connectors(root_))) {
    panels.push_back(PanelEntry{backlight.id, backlight.folder.string()});
  }
  return panels;
}

}  // namespace hw_display
