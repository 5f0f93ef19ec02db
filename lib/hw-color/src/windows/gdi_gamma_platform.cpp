// The GDI calls behind WindowsColorBackend, and the colour library's platform
// backend on Windows. Monitors are enumerated as the display library does
// (EnumDisplayMonitors, GetMonitorInfoW, EnumDisplayDevicesW with interface
// names), so that hardware_key gives both libraries the same ids.
//
// Threading: the colour worker only (see gamma_backend.hpp).

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "gamma_backend.hpp"
#include "support/log.hpp"

namespace hw_color {
namespace {

constexpr ambrelle::log::Target kLog{"hw_color::platform_windows"};

// UTF-8 of a NUL-terminated UTF-16 field of at most `capacity` units;
// invalid sequences become U+FFFD.
std::string utf8(const wchar_t* text, std::size_t capacity) {
  const int length = static_cast<int>(wcsnlen(text, capacity));
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring utf16(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM handles) {
  reinterpret_cast<std::vector<HMONITOR>*>(handles)->push_back(monitor);
  return TRUE;
}

class GdiGammaPlatform final : public GammaPlatform {
 public:
  std::vector<hw_display::MonitorEntry> enumerate_monitors() override {
    std::vector<HMONITOR> handles;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles));

    std::vector<hw_display::MonitorEntry> monitors;
    for (HMONITOR handle : handles) {
      MONITORINFOEXW info{};
      info.cbSize = sizeof(info);
      if (!GetMonitorInfoW(handle, &info)) {
        kLog.debug("GetMonitorInfoW failed for a monitor, skipping it for colour");
        continue;
      }
      hw_display::MonitorEntry entry;
      entry.device_name = utf8(info.szDevice, std::size(info.szDevice));
      entry.monitor = handle;
      DISPLAY_DEVICEW device{};
      device.cb = sizeof(device);
      if (EnumDisplayDevicesW(info.szDevice, 0, &device, EDD_GET_DEVICE_INTERFACE_NAME)) {
        entry.device_path = utf8(device.DeviceID, std::size(device.DeviceID));
        entry.device_string = utf8(device.DeviceString, std::size(device.DeviceString));
      }
      monitors.push_back(std::move(entry));
    }
    return monitors;
  }

  Context create_context(const std::string& device_name) override {
    return CreateDCW(L"DISPLAY", utf16(device_name).c_str(), nullptr, nullptr);
  }

  bool delete_context(Context context) override {
    return DeleteDC(static_cast<HDC>(context)) != FALSE;
  }

  std::optional<Ramp> read_ramp(Context context) override {
    Ramp ramp;
    if (!GetDeviceGammaRamp(static_cast<HDC>(context), ramp.channels.data())) return std::nullopt;
    return ramp;
  }

  bool write_ramp(Context context, const Ramp& ramp) override {
    // The call does not write through its pointer; it is declared without const.
    Ramp copy = ramp;
    return SetDeviceGammaRamp(static_cast<HDC>(context), copy.channels.data()) != FALSE;
  }

  int color_management_caps(Context context) override {
    return GetDeviceCaps(static_cast<HDC>(context), COLORMGMTCAPS);
  }
};

static_assert(kGammaRampCapability == CM_GAMMA_RAMP);
// GetDeviceGammaRamp and SetDeviceGammaRamp exchange WORD[3][256].
static_assert(sizeof(Ramp) == sizeof(WORD[3][256]));

}  // namespace

std::unique_ptr<ColorBackend> make_platform_backend(bool trust_card_ramp) {
  return std::make_unique<WindowsColorBackend>(std::make_unique<GdiGammaPlatform>(),
                                               trust_card_ramp);
}

}  // namespace hw_color
