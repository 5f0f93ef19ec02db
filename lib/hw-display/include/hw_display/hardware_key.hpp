#pragma once
// The identity of a monitor, shared by the display and the colour library so
// that both records of one monitor carry the same id.

#include <string_view>

#include "hw_display/display.hpp"

namespace hw_display {

// Normalises a device interface path or a WMI instance name to the monitor's
// device instance path:
//   \\?\DISPLAY#ABC1234#4&1a2b3c4d&0&UID512#{e6f07b5f-...}  and
//   DISPLAY\ABC1234\4&1a2b3c4d&0&UID512_0
// both give DISPLAY\ABC1234\4&1A2B3C4D&0&UID512. Pure; any thread.
DisplayId hardware_key(std::string_view text);

}  // namespace hw_display
