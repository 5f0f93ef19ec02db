#pragma once
// External monitors over DDC/CI through libddcutil: its own display
// detection and its own retries (none are added here), our percent mapping
// and empty-range rule. Each monitor libddcutil finds is matched to the DRM
// connector it hangs on (by I2C bus, else by identical EDID), so that it
// carries the connector's id, the id the colour side gives the same monitor.
//
// Threading: the display worker alone creates, uses and drops it, and every
// display handle it opens (libddcutil ties them to the opening thread).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw_display/cached_display_backend.hpp"
#include "libddcutil.hpp"
#include "sysfs_displays.hpp"

namespace hw_display::linux_display {

class DdcutilMonitors {
 public:
  // `library`: the soname or path to load libddcutil from, at the first
  // detection that has something to look at.
  DdcutilMonitors(std::filesystem::path sysfs_root, std::string library);
  ~DdcutilMonitors();
  DdcutilMonitors(const DdcutilMonitors&) = delete;
  DdcutilMonitors& operator=(const DdcutilMonitors&) = delete;

  // Runs libddcutil's detection (anew when the connected monitors changed or
  // an external one was not found last time) and matches what it found to `connectors`. Returns the monitors
  // it found on no connector, with ids distinct from the connectors'. Every
  // control handed out before must have been released.
  std::vector<MonitorEntry> detect(const std::vector<Connector>& connectors);

  // The name libddcutil gives a monitor it found (from the EDID); empty when
  // it found none with this id.
  std::string name_of(const DisplayId& id) const;

  // Opens the monitor with this id and reads its brightness and contrast
  // ranges; nothing when it is not a DDC/CI monitor or does not answer. The
  // control must be released before the next detect() and before this object.
  std::optional<ProbedControl> probe(const DisplayId& id);

 private:
  struct Found {
    DisplayId id;
    std::string name;
    DDCA_Display_Ref ref = nullptr;  // valid until the next detection
  };

  // libddcutil, loaded on the first call that finds a graphics card and I2C
  // devices; nothing when it cannot be (said once).
  Libddcutil* library();

  // Says once that a connector's I2C device is there but not ours to use:
  // the usual reason a monitor is not found.
  void hint_at_access(const Connector& connector);

  std::filesystem::path root_;
  std::string library_name_;
  bool said_no_access_ = false;
  bool load_attempted_ = false;
  bool said_no_i2c_ = false;
  // The connectors of the last detection, and whether an external one had
  // no monitor answering on it.
  std::optional<std::vector<DisplayId>> detected_for_;
  bool someone_missing_ = false;
  std::unique_ptr<Libddcutil> api_;
  std::vector<Found> found_;
};

}  // namespace hw_display::linux_display
