#pragma once
// What a display's card shows, read with GDI past every part of the program.

#include <windows.h>

#include <optional>
#include <string>

#include "hw_color/ramp.hpp"

namespace hw_color::testing {

inline std::optional<Ramp> card_ramp(const std::string& device_name) {
  const std::wstring name(device_name.begin(), device_name.end());
  HDC dc = CreateDCW(L"DISPLAY", name.c_str(), nullptr, nullptr);
  if (dc == nullptr) return std::nullopt;
  Ramp ramp;
  const BOOL read = GetDeviceGammaRamp(dc, ramp.channels.data());
  DeleteDC(dc);
  if (!read) return std::nullopt;
  return ramp;
}

}  // namespace hw_color::testing
