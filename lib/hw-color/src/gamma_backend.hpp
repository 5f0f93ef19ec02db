#pragma once
// WindowsColorBackend: the gamma-ramp backend's logic (the cache of device
// contexts, the saved ramps, the lookup rules, the read-back check), written
// against GammaPlatform, the handful of GDI calls it makes. The real calls
// live in windows/gdi_gamma_platform.cpp; tests script them. This file and its .cpp
// include no system header.
//
// Threading: the colour worker alone creates, uses and drops the backend and
// its platform; no locks.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw_color/color_backend.hpp"
#include "hw_display/cached_display_backend.hpp"
#include "hw_display/scan_log.hpp"

namespace hw_color {

// The gamma-ramp capability bit of GetDeviceCaps(COLORMGMTCAPS) (CM_GAMMA_RAMP).
inline constexpr int kGammaRampCapability = 2;

// The system calls the backend makes. Used from the colour worker only.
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
};

class WindowsColorBackend final : public ColorBackend {
 public:
  // `trust_card_ramp`: whether the ramp on the card at a display's first scan
  // is its own; when false, neutral is taken as every display's own ramp.
  WindowsColorBackend(std::unique_ptr<GammaPlatform> platform, bool trust_card_ramp);
  // Deletes every device context of the cache.
  ~WindowsColorBackend() override;
  WindowsColorBackend(const WindowsColorBackend&) = delete;
  WindowsColorBackend& operator=(const WindowsColorBackend&) = delete;

  std::vector<ColorDisplay> scan() override;
  Result<void> apply_ramp(const DisplayId& id, const Ramp& ramp) override;
  bool holds_ramp(const DisplayId& id, const Ramp& ramp) override;
  Result<void> restore_ramp(const DisplayId& id) override;

 private:
  struct Entry {
    GammaPlatform::Context context = nullptr;  // null when CreateDCW failed
    ColorDisplay display;
  };

  void release_cache();
  Entry* cached(const DisplayId& id);
  // The cached entry, scanning once when the display is attached but not cached.
  Result<Entry*> find(const DisplayId& id);
  // The entry when it has a device context and accepts colour.
  static Result<Entry*> accepting(Entry* entry);

  std::unique_ptr<GammaPlatform> platform_;
  const bool trust_card_ramp_;
  std::vector<Entry> cache_;
  // The ramp to give back to each display: recorded at its first scan and
  // kept for the backend's whole life, so a ramp this run left on the card is
  // never taken for the display's own after a replug.
  std::map<DisplayId, Ramp> saved_ramps_;
  hw_display::ScanLog scan_log_;
};

}  // namespace hw_color
