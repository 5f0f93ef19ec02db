#pragma once
// The real system calls behind the Windows display platform's seams. No
// Windows header here; the definitions live in the files named below.

#include <memory>
#include <vector>

#include "ddc.hpp"
#include "hw_display/gdi_monitors.hpp"
#include "hw_display/cached_display_backend.hpp"
#include "wmi_panels.hpp"

namespace hw_display {

// The monitor configuration functions of dxva2. dxva2_api.cpp.
std::unique_ptr<DdcApi> make_dxva2_api();

// WMI over COM, namespace root\WMI. wmi_api.cpp. Must be created, used and
// dropped on one thread (the display worker), which it joins to the
// multithreaded apartment when COM is not initialised there.
std::unique_ptr<WmiApi> make_wmi_api();

}  // namespace hw_display
