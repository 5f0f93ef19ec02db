#pragma once
// The gamma-ramp backends' logic, shared by every platform that loads gamma
// tables into its cards: the cache of opened displays, the saved ramps and
// `trust_card_ramp`, the lookup rules, the read-back check and the scan log.
// GammaRampBackend runs it against GammaDevices, the handful of system calls
// a platform makes:
// - Windows: WindowsColorBackend over GammaPlatform, the GDI calls (real ones
//   in windows/gdi_gamma_platform.cpp);
// - Linux: the X11 RandR calls in linux/randr_gamma_devices.cpp.
// Tests script both seams. This file and its .cpp include no system header.
//
// Threading: the colour worker alone creates, uses and drops the backend and
// its platform; no locks.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hw_color/color_backend.hpp"
#include "hw_color/gamma_table.hpp"
#include "hw_display/cached_display_backend.hpp"
#include "hw_display/scan_log.hpp"
#include "support/log.hpp"

namespace hw_color {

// How one platform's calls are named in the log and in errors.
struct GammaTexts {
  std::string_view log_target;
  // Debug lines: a display whose device cannot be opened, and one that
  // could not be closed.
  std::string_view open_failed;
  std::string_view close_failed;
  // The operation named by Failed errors of a write.
  std::string_view write_operation;
  // The deviation from neutral the system documents as the most it takes
  // (Windows: 32768); 0 when it documents none.
  std::uint16_t deviation_limit = 0;
};

// One display the platform found.
struct GammaOutput {
  DisplayId id;              // empty: no monitor identified; left out
  std::string name;          // ColorDisplay::name
  std::string label;         // how the scan log and debug lines name it
  std::string device;        // the GDI device name, the RandR output name
  std::uint64_t native = 0;  // what else open() needs (RandR: the CRTC showing the output)
  bool hdr = false;          // advanced colour (HDR) is on: no ramp is read or written
};

// The system calls behind GammaRampBackend. Used from the colour worker only.
class GammaDevices {
 public:
  // An opened display (a device context, a CRTC), opaque here.
  using Context = void*;

  virtual ~GammaDevices() = default;
  virtual const GammaTexts& texts() const = 0;
  // The displays attached now, in enumeration order.
  virtual std::vector<GammaOutput> enumerate() = 0;
  // Whether the displays may have changed since the last enumerate() (the
  // system said so, or its connection broke): the backend then scans before
  // it trusts its cache.
  virtual bool changed() { return false; }
  // The same as far as the system has told already, asking it nothing: for
  // a check right after a read, which brought in whatever the system told
  // before it answered.
  virtual bool changed_as_told() { return changed(); }
  // Whether changed() tells every change (the system notifies): a scan with
  // none told since the last one then finds what that one found.
  virtual bool tells_changes() const { return false; }
  // Null on failure.
  virtual Context open(const GammaOutput& output) = 0;
  // False on failure. Every context is closed before the next enumerate().
  virtual bool close(Context context) = 0;
  // Entries per channel of the display's table.
  virtual std::size_t table_size(Context context) = 0;
  // Nothing on failure.
  virtual std::optional<GammaTable> read_table(Context context) = 0;
  // `table` has table_size() entries; false on failure.
  virtual bool write_table(Context context, const GammaTable& table) = 0;
  // Whether a display whose table cannot be read still takes one.
  virtual bool takes_tables(Context context) = 0;
  // ColorBackend::time_check for every open context: read_guarded() then
  // answers from the timed reads, but for a context written after the
  // server may have read it.
  virtual std::optional<int> time_reads(std::chrono::steady_clock::time_point /*due*/) {
    return std::nullopt;
  }
  // The guard's read: the answer to the timed read of `context` where one
  // is pending (waiting for it, as its time has come), else read_table().
  virtual std::optional<GammaTable> read_guarded(Context context) { return read_table(context); }
};

class GammaRampBackend : public ColorBackend {
 public:
  // `trust_card_ramp`: whether the table on the card at a display's first
  // scan is its own; when false, neutral is taken as every display's own.
  GammaRampBackend(std::unique_ptr<GammaDevices> devices, bool trust_card_ramp);
  // Closes every context of the cache.
  ~GammaRampBackend() override;
  GammaRampBackend(const GammaRampBackend&) = delete;
  GammaRampBackend& operator=(const GammaRampBackend&) = delete;

  std::vector<ColorDisplay> scan() override;
  Result<void> apply_ramp(const DisplayId& id, const Ramp& ramp) override;
  bool holds_ramp(const DisplayId& id, const Ramp& ramp) override;
  Result<void> restore_ramp(const DisplayId& id) override;
  std::optional<int> time_check(std::chrono::steady_clock::time_point due) override {
    return devices_->time_reads(due);
  }

 private:
  struct Entry {
    GammaDevices::Context context = nullptr;  // null when the display could not be opened
    ColorDisplay display;
  };

  void release_cache();
  std::vector<ColorDisplay> cached_displays() const;
  Entry* cached(const DisplayId& id);
  // The cached entry, scanning once when the display is attached but not
  // cached, or when the platform says the displays changed.
  Result<Entry*> find(const DisplayId& id);
  // The entry when it has a context and accepts colour.
  static Result<Entry*> accepting(Entry* entry);

  std::unique_ptr<GammaDevices> devices_;
  const bool trust_card_ramp_;
  const ambrelle::log::Target log_;
  std::vector<Entry> cache_;
  bool scanned_ = false;  // cache_ holds a whole scan's displays
  // The table to give back to each display, nothing meaning neutral:
  // recorded at its first scan and kept for the backend's whole life, so a
  // ramp this run left on the card is never taken for the display's own
  // after a replug (or a new X server).
  std::map<DisplayId, std::optional<GammaTable>> saved_ramps_;
  hw_display::ScanLog scan_log_;
};

// The capability bit of GetDeviceCaps(COLORMGMTCAPS) for gamma ramps (CM_GAMMA_RAMP).
inline constexpr int kGammaRampCapability = 2;

// What the display configuration answered about the colour of one active
// path (QueryDisplayConfig, then DisplayConfigGetDeviceInfo).
struct PathColor {
  // The GDI device name of the path's source (\\.\DISPLAY1); empty when
  // Windows would not name it. Cloned targets share one source.
  std::string source_name;
  // DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2's activeColorMode (SDR 0, WCG 1,
  // HDR 2); asked first, answered from Windows 11 24H2 on.
  std::optional<std::uint32_t> color_mode;
  // DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO's bit field, asked when the newer
  // query is not answered.
  std::optional<std::uint32_t> color_flags;
};

inline constexpr std::uint32_t kAdvancedColorModeHdr = 2;
inline constexpr std::uint32_t kAdvancedColorEnabledBit = 1u << 1;
inline constexpr std::uint32_t kWideColorEnforcedBit = 1u << 2;

// Whether the path shows HDR. The older query's "advanced colour enabled"
// also covers wide colour forced on an SDR display (Windows 11's automatic
// colour management), which it marks apart and which is not HDR. A path
// with neither answer counts as SDR.
bool shows_hdr(const PathColor& path);

// The GDI calls WindowsColorBackend makes. Used from the colour worker only.
class GammaPlatform {
 public:
  // A device context (HDC), opaque here.
  using Context = void*;

  virtual ~GammaPlatform() = default;
  // Every monitor of the virtual desktop, in enumeration order, with its
  // device name and device interface path (empty when unknown); a monitor
  // whose information cannot be read is left out, with a debug line.
  virtual std::vector<hw_display::MonitorEntry> enumerate_monitors() = 0;
  // CreateDCW("DISPLAY", device_name); null on failure.
  virtual Context create_context(const std::string& device_name) = 0;
  // DeleteDC; false on failure.
  virtual bool delete_context(Context context) = 0;
  // GetDeviceGammaRamp; nothing on failure.
  virtual std::optional<Ramp> read_ramp(Context context) = 0;
  // SetDeviceGammaRamp; false on failure.
  virtual bool write_ramp(Context context, const Ramp& ramp) = 0;
  // GetDeviceCaps(COLORMGMTCAPS).
  virtual int color_management_caps(Context context) = 0;
  // Every active display path's colour state; an error text when the paths
  // cannot be listed.
  virtual ambrelle::Result<std::vector<PathColor>, std::string> path_colors() = 0;
};

// The backend on Windows: ids from hardware_key of each monitor's device
// interface path, names the GDI device names, 256-entry ramps; a display
// whose source shows HDR is asked nothing and takes no ramp, looked at again
// at every enumeration.
class WindowsColorBackend final : public GammaRampBackend {
 public:
  WindowsColorBackend(std::unique_ptr<GammaPlatform> platform, bool trust_card_ramp);
};

}  // namespace hw_color
