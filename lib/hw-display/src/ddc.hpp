#pragma once
// DDC/CI control of external monitors: the probe at scan time, the retry rule
// every DDC/CI call follows, the mapping between percent and a monitor's own
// range, and the release of physical-monitor handles.
//
// Portable: the monitor configuration calls come through DdcApi, so the rules
// here are tested with scripted answers; windows/dxva2_api.cpp makes the real
// calls. Threading: the display worker alone uses these objects.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw_display/cached_display_backend.hpp"
#include "support/result.hpp"

namespace hw_display {

// One physical monitor behind a monitor handle.
struct PhysicalMonitor {
  void* handle = nullptr;
  std::u16string description;  // as the system fills it: up to 128 units, NUL-padded
};

// A DDC/CI answer: minimum, current and maximum of one VCP control.
struct VcpReading {
  std::uint32_t minimum = 0;
  std::uint32_t current = 0;
  std::uint32_t maximum = 0;
};

// The monitor configuration calls (dxva2). A failed call yields the text of
// the calling thread's last error where the log shows it.
class DdcApi {
 public:
  virtual ~DdcApi() = default;
  // GetNumberOfPhysicalMonitorsFromHMONITOR.
  virtual ambrelle::Result<std::uint32_t> physical_monitor_count(void* monitor) = 0;
  // GetPhysicalMonitorsFromHMONITOR, for `count` monitors.
  virtual ambrelle::Result<std::vector<PhysicalMonitor>> physical_monitors(void* monitor,
                                                                           std::uint32_t count) = 0;
  // DestroyPhysicalMonitor.
  virtual ambrelle::Status destroy(void* physical) = 0;
  // GetMonitorBrightness / GetMonitorContrast; nothing when the call fails.
  // The answer is passed on as the monitor gave it (the range is not checked).
  virtual std::optional<VcpReading> get(void* physical, Metric metric) = 0;
  // SetMonitorBrightness / SetMonitorContrast; whether the call succeeded.
  // The only write: it takes a Metric, so no other VCP code can be sent.
  virtual bool set(void* physical, Metric metric, std::uint32_t raw) = 0;
  // The pause between two attempts; tests record it instead of sleeping.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

// DDC/CI's own delay after a set VCP command: the host leaves the monitor
// alone for this long before the next message. dxva2 reports nothing longer.
inline constexpr std::chrono::milliseconds kDdcSetDelay{50};

struct VcpRange {
  std::uint32_t minimum = 0;
  std::uint32_t maximum = 0;
};

// A monitor value in [minimum, maximum] as a percent, rounded half away from
// zero; values outside the range read as 0 or 100, an empty range as 0.
std::uint8_t percent_from_raw(std::uint32_t raw, VcpRange range);
// The monitor value for a percent (above 100 counts as 100), rounded half away
// from zero; an empty range gives its minimum.
std::uint32_t raw_from_percent(std::uint8_t percent, VcpRange range);

// Opens the first physical monitor behind `monitor` (an HMONITOR) and asks for
// its brightness and contrast ranges; nothing when it does not answer. The
// control keeps `api`, which must outlive it.
std::optional<ProbedControl> probe_ddc(DdcApi& api, void* monitor);

}  // namespace hw_display
