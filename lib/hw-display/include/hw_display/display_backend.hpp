#pragma once
// The interface through which the display worker drives the hardware.
//
// Threading: a backend is created, used and dropped by one thread, the display
// worker; implementations take no locks. The one exception is attached_ids(),
// which another thread may call while the worker is between jobs (never at
// the same time as another call). Dropping a backend releases every hardware
// handle it holds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "hw_display/display.hpp"
#include "support/result.hpp"

namespace hw_display {

template <typename T>
using Result = ambrelle::Result<T, DisplayError>;

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;

  // Enumerates the monitors, rebuilds the cache and returns the displays in
  // enumeration order.
  virtual Result<std::vector<DisplayInfo>> scan() = 0;
  // The monitors attached right now, opening nothing; cheap enough to notice
  // hot-plugging. Needs nothing of the thread it runs on.
  virtual std::vector<DisplayId> attached_ids() = 0;
  // The current level in percent, 0 to 100.
  virtual Result<std::uint8_t> read_level(const DisplayId& id, Metric metric) = 0;
  // Sets the level; percents above 100 are written as 100.
  virtual Result<void> write_level(const DisplayId& id, Metric metric, std::uint8_t percent) = 0;
  // The least time the display needs after a write before it is spoken to
  // again (DDC/CI's own delay after a set, or longer where the platform says
  // so); zero where it needs no pacing. The display worker keeps it.
  virtual std::chrono::milliseconds write_spacing(const DisplayId& /*id*/) { return {}; }
};

// The backend that drives this machine's real monitors. Defined by the
// platform folder the build selects; a build without one gets a backend
// that finds no monitor, and says so in the log.
std::unique_ptr<DisplayBackend> make_platform_backend();

}  // namespace hw_display
