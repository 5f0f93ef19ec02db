#pragma once
// WMI property values (VARIANTs) as the portable rows hold them: strings as
// UTF-8, integer scalars as integers, arrays as integers element by element
// (signed 16/32-bit and unsigned 8/16/32-bit; any other element is "not an
// integer"), and everything else as no value. Windows only.

#include <windows.h>

#include <oaidl.h>

#include "wmi_panels.hpp"

namespace hw_display {

WmiValue wmi_value(const VARIANT& value);

}  // namespace hw_display
