#pragma once
// The Linux display platform: monitors from the DRM connectors under sysfs
// (ids from their EDIDs, so they match the colour side's), laptop panels from
// the backlight class, external monitors over DDC/CI through libddcutil.
//
// Threading: the display worker alone creates, uses and drops it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backlight_panels.hpp"
#include "ddcutil_monitors.hpp"
#include "hw_display/cached_display_backend.hpp"

namespace hw_display {

// The environment variable that moves the root of sysfs (/sys), read where
// the backend is made; tests point it at a folder of their own.
inline constexpr const char* kSysfsRootVariable = "AMBRELLE_SYSFS_ROOT";

class LinuxDisplayPlatform final : public DisplayPlatform {
 public:
  // Whether the attached displays may have changed since the last time it
  // was asked (device_changes.hpp).
  using ChangeSource = std::function<bool()>;
  // How long a list of attached displays is trusted when nothing said it
  // changed: a change whose event never arrived is still noticed.
  static constexpr std::chrono::seconds kTrustFor{30};

  // `ddcutil`: the soname or path libddcutil is loaded from, when first
  // needed. `changes`: what tells when sysfs is worth reading again; without
  // it, every enumeration reads it.
  LinuxDisplayPlatform(std::filesystem::path sysfs_root, std::string ddcutil,
                       ChangeSource changes = {});

  std::vector<MonitorEntry> enumerate_monitors() override;
  std::vector<MonitorEntry> scan_monitors() override;
  FriendlyNames friendly_names() override { return {}; }
  std::vector<PanelEntry> list_panels() override;
  std::unique_ptr<DisplayControl> open_panel(const PanelEntry& panel) override {
    return panels_.open(panel);
  }
  std::optional<ProbedControl> probe_ddc(const MonitorEntry& monitor) override {
    return ddc_.probe(monitor.id);
  }
  std::string_view log_target() const override { return "hw_display::platform_linux"; }

 private:
  // The connected connectors, then the backlights that belong to none of
  // them: everything attached, from sysfs alone.
  std::vector<MonitorEntry> attached(const std::vector<linux_display::Connector>& connectors,
                                     const std::vector<linux_display::Backlight>& backlights) const;

  // Keeps what sysfs said is attached, for the enumerations that follow.
  void remember(const std::vector<MonitorEntry>& monitors);

  std::filesystem::path root_;
  // enumerate_monitors() runs on the engine's thread as well as the
  // worker's (display_backend.hpp): the last list is shared between them.
  std::mutex attached_mutex_;
  ChangeSource changes_;                                       // guarded by attached_mutex_
  std::optional<std::vector<MonitorEntry>> last_attached_;     // guarded by attached_mutex_
  std::chrono::steady_clock::time_point attached_read_at_;     // guarded by attached_mutex_
  linux_display::BacklightPanels panels_;
  linux_display::DdcutilMonitors ddc_;
};

}  // namespace hw_display
