// The monitor configuration functions of dxva2, linked through mingw-w64's
// import library. mingw-w64 declares the physical-monitor and high-level
// functions used here (the low-level VCP functions it lacks are not needed:
// GetMonitorBrightness and GetMonitorContrast are VCP 0x10 and 0x12).

#include <windows.h>

#include <highlevelmonitorconfigurationapi.h>
#include <physicalmonitorenumerationapi.h>

#include <cstddef>
#include <system_error>

#include <fmt/core.h>

#include "system_apis.hpp"

// The layout the system fills in: a handle, then 128 UTF-16 units, packed.
static_assert(PHYSICAL_MONITOR_DESCRIPTION_SIZE == 128);
// The system writes an array of these, so a different size would misplace every record after the
// first. With 8-byte handles one takes 8 + 256 = 264 bytes.
static_assert(sizeof(PHYSICAL_MONITOR) == sizeof(HANDLE) + 128 * sizeof(WCHAR));
static_assert(offsetof(PHYSICAL_MONITOR, szPhysicalMonitorDescription) == sizeof(HANDLE));

namespace hw_display {
namespace {

// To be called straight after the function that failed: another system call on this thread may
// replace the error code.
std::string last_error_text() {
  const DWORD code = GetLastError();
  return fmt::format("{} (error {})", std::system_category().message(static_cast<int>(code)), code);
}

// Holds no state: the handles belong to the caller, who asks for the count, fetches that many
// physical monitors, reads and sets them, and passes each handle to destroy() in the end.
class Dxva2Api final : public DdcApi {
 public:
  ambrelle::Result<std::uint32_t> physical_monitor_count(void* monitor) override {
    DWORD count = 0;
    if (!GetNumberOfPhysicalMonitorsFromHMONITOR(static_cast<HMONITOR>(monitor), &count)) {
      return ambrelle::fail(last_error_text());
    }
    return static_cast<std::uint32_t>(count);
  }

  // `count` is the number physical_monitor_count() gave for the same monitor; it sizes the array
  // the system fills.
  ambrelle::Result<std::vector<PhysicalMonitor>> physical_monitors(void* monitor,
                                                                   std::uint32_t count) override {
    std::vector<PHYSICAL_MONITOR> records(count, PHYSICAL_MONITOR{});
    if (!GetPhysicalMonitorsFromHMONITOR(static_cast<HMONITOR>(monitor), count, records.data())) {
      return ambrelle::fail(last_error_text());
    }
    std::vector<PhysicalMonitor> physicals;
    physicals.reserve(records.size());
    for (const PHYSICAL_MONITOR& record : records) {
      // WCHAR is a 16-bit unit on Windows, the same size as char16_t.
      const auto* units = reinterpret_cast<const char16_t*>(record.szPhysicalMonitorDescription);
      // Copies all 128 units whatever the text's length: "ABC" arrives as three letters, a null
      // and 124 more units, so a reader has to stop at the first null.
      physicals.push_back(
          {record.hPhysicalMonitor, std::u16string(units, PHYSICAL_MONITOR_DESCRIPTION_SIZE)});
    }
    return physicals;
  }

  ambrelle::Status destroy(void* physical) override {
    if (!DestroyPhysicalMonitor(physical)) return ambrelle::fail(last_error_text());
    return {};
  }

  // Values are on the monitor's own scale, not percent. A monitor that does not answer gives
  // nothing, and the error code is not passed on.
  std::optional<VcpReading> get(void* physical, Metric metric) override {
    DWORD minimum = 0, current = 0, maximum = 0;
    const BOOL answered = metric == Metric::Brightness
                              ? GetMonitorBrightness(physical, &minimum, &current, &maximum)
                              : GetMonitorContrast(physical, &minimum, &current, &maximum);
    if (!answered) return std::nullopt;
    return VcpReading{minimum, current, maximum};
  }

  // `raw` is on the scale get() reports, between its minimum and maximum.
  bool set(void* physical, Metric metric, std::uint32_t raw) override {
    return metric == Metric::Brightness ? SetMonitorBrightness(physical, raw) != FALSE
                                        : SetMonitorContrast(physical, raw) != FALSE;
  }

  // The duration must not be negative: -1 would turn into 0xFFFFFFFF, which Sleep takes as waiting
  // forever.
  void pause(std::chrono::milliseconds duration) override {
    Sleep(static_cast<DWORD>(duration.count()));
  }
};

}  // namespace

std::unique_ptr<DdcApi> make_dxva2_api() {
  return std::make_unique<Dxva2Api>();
}

}  // namespace hw_display
