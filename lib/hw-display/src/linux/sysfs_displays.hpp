#pragma once
// The monitors and backlights the kernel shows under sysfs: DRM connectors
// (class/drm/card*-*: status, edid, their I2C buses) and backlight devices
// (class/backlight/*). Reading these files opens no device, so it is cheap
// enough for noticing hot-plugging. `root` stands for /sys, so that tests can
// point it at a folder of their own.
//
// Threading: plain file reads; the display worker calls them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hw_display/display.hpp"

namespace hw_display::linux_display {

// A connector with a monitor on it (status "connected").
struct Connector {
  std::string name;                // "DP-1", "eDP-1": the folder's name without its card
  std::filesystem::path folder;    // class/drm/card0-DP-1, its links resolved
  std::vector<std::uint8_t> edid;  // empty when the connector shows none
  DisplayId id;                    // from the EDID; from the name without one
  std::string monitor_name;        // the EDID's; empty when it has none
  bool internal = false;           // eDP, LVDS or DSI: a laptop's own panel
};

// The connected connectors of every card, in the order of their folder
// names, with distinct ids.
std::vector<Connector> connected_connectors(const std::filesystem::path& root);

// The I2C bus numbers of a connector: the bus of its `ddc` link and those of
// its own i2c-N folders (DisplayPort AUX channels).
std::vector<int> connector_buses(const Connector& connector);

// Whether the machine has a graphics card the kernel drives (class/drm/card*).
bool has_graphics_card(const std::filesystem::path& root);
// Whether i2c-dev has made /dev/i2c-* devices (class/i2c-dev/*).
bool has_i2c_devices(const std::filesystem::path& root);

// A backlight device and the monitor it lights.
struct Backlight {
  std::string name;              // "intel_backlight"
  std::filesystem::path folder;  // class/backlight/intel_backlight
  DisplayId id;
  // The connector it belongs to; empty when none could be told.
  std::string connector;
};

// The backlights, firmware interfaces before platform and raw ones (the
// kernel's advice for which to drive when several light one panel). Each gets
// the id of the connector it sits under; otherwise that of the only internal
// connector with an EDID; otherwise one made from its own name.
std::vector<Backlight> list_backlights(const std::filesystem::path& root,
                                       const std::vector<Connector>& connectors);

// A whole number from a sysfs attribute; nothing when it cannot be read.
std::optional<std::int64_t> read_number(const std::filesystem::path& file);

}  // namespace hw_display::linux_display
