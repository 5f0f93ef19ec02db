#pragma once
// WMI property values (VARIANTs) as the portable rows hold them: strings as
// UTF-8, integer scalars as integers, arrays as integers element by element
// (signed 16/32-bit and unsigned 8/16/32-bit; any other element is "not an
// integer"), and everything else as no value. Windows only.

#include <windows.h>

#include <oaidl.h>

#include <cstdint>

#include "wmi_panels.hpp"

namespace hw_display {

WmiValue wmi_value(const VARIANT& value);

// Method parameters as WMI takes them, by their CIM type: uint8 travels as
// VT_UI1 and uint32 as VT_I4 (WMI's mapping has no VT_UI4: a uint32 is the
// same 32 bits in a signed VARIANT).
VARIANT wmi_uint8(std::uint8_t value);
VARIANT wmi_uint32(std::uint32_t value);

}  // namespace hw_display
