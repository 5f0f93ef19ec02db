#pragma once
// Laptop panels through the backlight class: listed and read from sysfs
// (class/backlight/*/brightness and max_brightness), written through
// logind's Session.SetBrightness on the caller's own session over the system
// bus, which needs no root and no udev rule.
//
// Threading: the display worker alone creates, uses and drops it, and with it
// its system-bus connection (a bus connection belongs to one thread).

#include <filesystem>
#include <memory>
#include <vector>

#include "hw_display/cached_display_backend.hpp"
#include "sysfs_displays.hpp"

namespace ambrelle::dbus {
class Connection;
}

namespace hw_display::linux_display {

class BacklightPanels {
 public:
  explicit BacklightPanels(std::filesystem::path sysfs_root);
  ~BacklightPanels();
  BacklightPanels(const BacklightPanels&) = delete;
  BacklightPanels& operator=(const BacklightPanels&) = delete;

  // The backlights that can be driven (a maximum above 0), one per panel; the
  // entry's path is the backlight's folder.
  std::vector<Backlight> list(const std::vector<Connector>& connectors) const;
  // The brightness control of a listed backlight. This object must outlive it.
  std::unique_ptr<DisplayControl> open(const PanelEntry& panel);

  // Sets a backlight to `raw` through logind; the failure's text otherwise.
  ambrelle::Status set_brightness(const std::string& name, std::uint32_t raw);

 private:
  std::filesystem::path root_;
  std::unique_ptr<ambrelle::dbus::Connection> bus_;  // opened at the first write, again after it broke
};

}  // namespace hw_display::linux_display
