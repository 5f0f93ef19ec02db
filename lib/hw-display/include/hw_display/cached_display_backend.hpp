#pragma once
// The display backend's portable half: the cache of open controls, the scan
// that rebuilds it, the choice of control kind and name, the lookup rules and
// the scan log. A platform supplies the handful of system calls through
// DisplayPlatform.
//
// Threading: the display worker alone creates, uses and drops it; no locks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hw_display/display_backend.hpp"
#include "hw_display/friendly_names.hpp"
#include "hw_display/scan_log.hpp"

namespace hw_display {

// One monitor as enumeration reports it.
struct MonitorEntry {
  std::string device_name;    // the GDI display device name, e.g. \\.\DISPLAY1; the connector
  std::string device_path;    // device interface path of its first monitor; empty if unknown
  std::string device_string;  // the monitor's description; empty if unknown
  void* monitor = nullptr;    // the platform's monitor handle (HMONITOR), opaque here
  // The id, where the platform identifies monitors itself (from the EDID on
  // Linux); empty where it is hardware_key(device_path).
  DisplayId id;
};

// The id of an enumerated monitor; empty when no monitor was identified.
DisplayId monitor_id(const MonitorEntry& monitor);

// A laptop panel as the system's brightness classes list it.
struct PanelEntry {
  DisplayId id;      // hardware_key of its instance name
  std::string path;  // the object path of its brightness methods
};

// An open way of driving one display, kept in the cache from one scan to the
// next. Destroying it releases what it holds (a physical-monitor handle).
// The metric has been checked against the display's metrics already.
class DisplayControl {
 public:
  virtual ~DisplayControl() = default;
  virtual Result<std::uint8_t> read_level(Metric metric) = 0;
  virtual Result<void> write_level(Metric metric, std::uint8_t percent) = 0;
  // See DisplayBackend::write_spacing; zero unless the control says otherwise.
  virtual std::chrono::milliseconds write_spacing() const { return {}; }
};

// A monitor that answered the DDC/CI probe.
struct ProbedControl {
  std::unique_ptr<DisplayControl> control;
  std::vector<Metric> metrics;  // Brightness, then Contrast when it answered
};

// The system calls the caching backend needs. Used from the display worker only.
class DisplayPlatform {
 public:
  virtual ~DisplayPlatform() = default;
  // Every monitor of the virtual desktop, in enumeration order; a monitor
  // whose information cannot be read is left out. Opens nothing: it is what
  // attached_ids() reports.
  virtual std::vector<MonitorEntry> enumerate_monitors() = 0;
  // The monitors a scan goes through: those above, and on platforms whose
  // DDC/CI library detects monitors of its own, any it found that
  // enumeration does not show. Called at the start of every scan, after the
  // previous scan's controls are released.
  virtual std::vector<MonitorEntry> scan_monitors() { return enumerate_monitors(); }
  // Friendly names and laptop panels; both empty without a WMI connection.
  virtual FriendlyNames friendly_names() = 0;
  virtual std::vector<PanelEntry> list_panels() = 0;
  // The control of a listed panel (brightness only).
  virtual std::unique_ptr<DisplayControl> open_panel(const PanelEntry& panel) = 0;
  // Opens the monitor over DDC/CI; nothing when it does not answer.
  virtual std::optional<ProbedControl> probe_ddc(const MonitorEntry& monitor) = 0;
  // The log target of the backend's own lines about this platform's monitors.
  virtual std::string_view log_target() const { return "hw_display::platform_windows"; }
};

class CachedDisplayBackend final : public DisplayBackend {
 public:
  explicit CachedDisplayBackend(std::unique_ptr<DisplayPlatform> platform);
  ~CachedDisplayBackend() override;
  CachedDisplayBackend(const CachedDisplayBackend&) = delete;
  CachedDisplayBackend& operator=(const CachedDisplayBackend&) = delete;

  Result<std::vector<DisplayInfo>> scan() override;
  std::vector<DisplayId> attached_ids() override;
  Result<std::uint8_t> read_level(const DisplayId& id, Metric metric) override;
  Result<void> write_level(const DisplayId& id, Metric metric, std::uint8_t percent) override;
  std::chrono::milliseconds write_spacing(const DisplayId& id) override;

  // A DDC/CI monitor whose writes failed this many times in a row (each
  // already with the platform's own retries) is left alone until the next
  // scan: one failure is a busy or waking monitor, two a coincidence, three
  // (at least nine transactions over a quarter of a second on Windows) a
  // monitor that is not listening, which would otherwise stall every glide
  // step behind it.
  static constexpr int kFailedWritesBeforeRest = 3;

 private:
  struct Entry {
    DisplayInfo info;
    std::unique_ptr<DisplayControl> control;  // none when Unsupported
    int failed_writes = 0;                    // in a row, since the scan; DDC/CI only
  };

  Entry* cached(const DisplayId& id);
  // The entry's control, after the lookup rules and the metric check.
  Result<DisplayControl*> control_for(const DisplayId& id, Metric metric);

  std::unique_ptr<DisplayPlatform> platform_;
  // Declared after the platform so that every control is released first.
  std::vector<Entry> cache_;
  ScanLog scan_log_;
};

}  // namespace hw_display
