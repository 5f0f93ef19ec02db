/*
 * Moves the three seams into the platform's members; WMI is not contacted here, since WmiPanels
 * connects on first use.
 */
#include "windows_display_platform.hpp"

#include <utility>

namespace hw_display {

WindowsDisplayPlatform::WindowsDisplayPlatform(MonitorEnumerator enumerate,
                                               std::unique_ptr<DdcApi> ddc,
                                               std::unique_ptr<WmiApi> wmi)
    : enumerate_(std::move(enumerate)), ddc_(std::move(ddc)), wmi_(std::move(wmi)) {}

}  // namespace hw_display
