// Monitor enumeration through GDI: each monitor handle of the virtual desktop
// with its display device name, and the device interface path and description
// of the first monitor on that display device.

#include <windows.h>

#include <string>
#include <string_view>

#include "hw_display/friendly_names.hpp"
#include "support/log.hpp"
#include "system_apis.hpp"

namespace hw_display {
namespace {

constexpr ambrelle::log::Target kLog{"hw_display::platform_windows"};

// A NUL-terminated UTF-16 field of a system structure, as UTF-8.
template <std::size_t N>
std::string field_text(const WCHAR (&field)[N]) {
  std::u16string_view text(reinterpret_cast<const char16_t*>(field), N);
  return decode_utf16(text.substr(0, text.find(u'\0')));
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;  // every monitor
}

}  // namespace

std::vector<MonitorEntry> enumerate_gdi_monitors() {
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles));

  std::vector<MonitorEntry> monitors;
  monitors.reserve(handles.size());
  for (HMONITOR handle : handles) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(handle, reinterpret_cast<MONITORINFO*>(&info))) {
      kLog.debug("GetMonitorInfoW failed for a monitor, skipping it");
      continue;
    }
    MonitorEntry entry;
    entry.device_name = field_text(info.szDevice);
    entry.monitor = handle;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    if (EnumDisplayDevicesW(info.szDevice, 0, &device, EDD_GET_DEVICE_INTERFACE_NAME)) {
      entry.device_path = field_text(device.DeviceID);
      entry.device_string = field_text(device.DeviceString);
    }
    monitors.push_back(std::move(entry));
  }
  return monitors;
}

}  // namespace hw_display
