#pragma once
// The hold after a manual change, and the one rule of whether it is in force.

#include "engine/instant.hpp"

namespace ambrelle {

// While active and not yet expired, the engine leaves brightness and contrast
// where the user put them.
struct ScheduleHold {
  bool active = false;
  Instant until = 0;
  bool in_force(Instant now) const { return active && now < until; }
  bool operator==(const ScheduleHold&) const = default;
};

}  // namespace ambrelle
