#pragma once
// The system's own list of monitors on Windows, shared by the display and
// colour libraries so that hardware_key gives both the same ids. No Windows
// header here; defined in the Windows build only (src/windows/monitors_gdi.cpp).

#include <vector>

#include "hw_display/cached_display_backend.hpp"

namespace hw_display {

// Every monitor of the virtual desktop in enumeration order (EnumDisplayMonitors,
// GetMonitorInfoW, EnumDisplayDevicesW with device interface names); a monitor
// whose information cannot be read is left out, with a debug line.
std::vector<MonitorEntry> enumerate_gdi_monitors();

}  // namespace hw_display
