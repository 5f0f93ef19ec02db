#pragma once
// Monitor identity from EDID bytes, in the one place the Linux display
// platform asks for it, so that the id rule it follows is the one the colour
// side follows for the same monitor. Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hw_display/display.hpp"

namespace hw_display::linux_display {

struct EdidFacts {
  DisplayId id;
  std::string monitor_name;  // the monitor name descriptor; empty when there is none
};

// What the EDID says about the monitor; nothing when the bytes are not an EDID.
std::optional<EdidFacts> identify_edid(std::span<const std::uint8_t> bytes);

// The id of a monitor without a readable EDID, from its connector ("DP-1").
DisplayId connector_id(std::string_view connector);

// Appends "\2", "\3" ... to repeats of an id, in order.
void make_distinct(std::vector<DisplayId>& ids);

}  // namespace hw_display::linux_display
