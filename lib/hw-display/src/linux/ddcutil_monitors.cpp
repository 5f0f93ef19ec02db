#include "ddcutil_monitors.hpp"

#include <ddcutil_status_codes.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/core.h>

#include "ddc.hpp"
#include "hw_display/edid.hpp"

#include "support/log.hpp"

namespace hw_display::linux_display {
namespace {

constexpr ambrelle::log::Target kLog{"hw_display::platform_linux::ddc"};

constexpr const char* kReadOperation = "ddca_get_non_table_vcp_value";
constexpr const char* kWriteOperation = "ddca_set_non_table_vcp_value";

// Text of a fixed-size, NUL-padded field of libddcutil's records.
template <std::size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

struct Reading {
  std::uint32_t current = 0;
  VcpRange range;
};

// One read of a VCP control; libddcutil has made its own retries by the time
// it answers. DDC/CI reports a maximum and the current value; the minimum is
// 0. An answer whose maximum is 0 is not believed: monitors give it while
// they are waking.
ambrelle::Result<Reading> query(const Libddcutil& api, DDCA_Display_Handle handle, Metric metric) {
  DDCA_Non_Table_Vcp_Value value{};
  const DDCA_Status status = api.get_non_table_vcp_value(handle, vcp_code(metric), &value);
  if (status != DDCRC_OK) return ambrelle::fail(api.status_text(status));
  Reading reading;
  reading.current = (std::uint32_t{value.sh} << 8) | value.sl;
  reading.range = VcpRange{0, (std::uint32_t{value.mh} << 8) | value.ml};
  if (reading.range.maximum <= reading.range.minimum) {
    kLog.debug("DDC/CI answered {} with an empty range {}..={}; not believed", metric_name(metric),
               reading.range.minimum, reading.range.maximum);
    return ambrelle::fail(std::string("empty range"));
  }
  return reading;
}

// An open monitor with the ranges read when it was opened: writes map into
// them without asking the monitor first.
class DdcutilControl final : public DisplayControl {
 public:
  DdcutilControl(const Libddcutil& api, DDCA_Display_Handle handle, VcpRange brightness,
                 std::optional<VcpRange> contrast)
      : api_(api),
        handle_(handle),
        brightness_(brightness),
        contrast_(contrast),
        spacing_(api.write_spacing()) {}
  ~DdcutilControl() override {
    if (const DDCA_Status status = api_.close_display(handle_); status != DDCRC_OK) {
      kLog.warn("ddca_close_display failed: {}", api_.status_text(status));
    }
  }
  DdcutilControl(const DdcutilControl&) = delete;
  DdcutilControl& operator=(const DdcutilControl&) = delete;

  Result<std::uint8_t> read_level(Metric metric) override {
    auto range = range_of(metric, kReadOperation);
    if (!range) return ambrelle::fail(range.error());
    auto reading = query(api_, handle_, metric);
    if (!reading) {
      return ambrelle::fail(DisplayError::failed(
          kReadOperation, fmt::format("monitor stopped responding to DDC/CI for {} ({})",
                                      metric_name(metric), reading.error())));
    }
    return percent_from_raw(reading->current, *range);
  }

  Result<void> write_level(Metric metric, std::uint8_t percent) override {
    auto range = range_of(metric, kWriteOperation);
    if (!range) return ambrelle::fail(range.error());
    // A DDC/CI value is 16 bits wide, and so is every range it reports.
    const std::uint32_t raw = raw_from_percent(percent, *range);
    const DDCA_Status status = api_.set_level(handle_, metric, static_cast<std::uint16_t>(raw));
    if (status != DDCRC_OK) {
      return ambrelle::fail(DisplayError::failed(
          kWriteOperation,
          fmt::format("monitor rejected {} {} (range {}..={}): {}", metric_name(metric), raw,
                      range->minimum, range->maximum, api_.status_text(status))));
    }
    return {};
  }

  std::chrono::milliseconds write_spacing() const override { return spacing_; }

 private:
  Result<VcpRange> range_of(Metric metric, const char* operation) const {
    if (metric == Metric::Brightness) return brightness_;
    if (contrast_) return *contrast_;
    return ambrelle::fail(DisplayError::failed(operation, "no contrast channel"));
  }

  const Libddcutil& api_;
  DDCA_Display_Handle handle_;
  VcpRange brightness_;
  std::optional<VcpRange> contrast_;
  // Read when the monitor is opened, on the worker: the multiplier is per thread.
  std::chrono::milliseconds spacing_;
};

}  // namespace

DdcutilMonitors::DdcutilMonitors(std::filesystem::path sysfs_root, std::string library)
    : root_(std::move(sysfs_root)), library_name_(std::move(library)) {}

DdcutilMonitors::~DdcutilMonitors() = default;

void DdcutilMonitors::hint_at_access(const Connector& connector) {
  if (said_no_access_) return;
  for (int bus : connector_buses(connector)) {
    const std::string device = fmt::format("/dev/i2c-{}", bus);
    if (::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
      kLog.info(
          "{} cannot be opened, so {} is not reached over DDC/CI; join the group that owns it "
          "(often i2c) or add a udev rule that lets you read and write it",
          device, connector.name);
      said_no_access_ = true;
      return;
    }
  }
}

Libddcutil* DdcutilMonitors::library() {
  if (api_) return api_.get();
  if (load_attempted_) return nullptr;
  // A machine without a graphics card the kernel drives (a server, a
  // container) has no monitor to talk to: nothing is loaded, nothing said.
  if (!has_graphics_card(root_)) return nullptr;
  if (!has_i2c_devices(root_)) {
    if (!said_no_i2c_) {
      kLog.info(
          "no I2C devices (/dev/i2c-*), so no monitor can be reached over DDC/CI; load the i2c-dev "
          "kernel module to drive external monitors");
      said_no_i2c_ = true;
    }
    return nullptr;  // looked at again at the next scan: the module may come
  }
  load_attempted_ = true;
  auto loaded = Libddcutil::load(library_name_);
  if (!loaded) {
    kLog.warn(
        "DDC/CI needs libddcutil ({}, Debian's libddcutil4), which cannot be loaded: {}; external "
        "monitors will not be driven",
        kLibddcutil, loaded.error());
    return nullptr;
  }
  api_ = std::move(*loaded);
  // Like the Windows monitor API, a write is not read back; the next read
  // shows what the monitor holds. The setting is per thread: this one.
  api_->enable_verify(false);
  return api_.get();
}

std::vector<MonitorEntry> DdcutilMonitors::detect(const std::vector<Connector>& connectors) {
  found_.clear();
  Libddcutil* api = library();
  if (api == nullptr) return {};
  // Detection probes every I2C bus and takes a while per monitor, so it is
  // repeated only when it may find something new: the connected monitors
  // changed, or an external one did not answer last time (it may have been
  // asleep). Otherwise the list of the last detection still holds.
  std::vector<DisplayId> connected;
  for (const Connector& connector : connectors) connected.push_back(connector.id);
  if (detected_for_ && (*detected_for_ != connected || someone_missing_)) {
    if (const DDCA_Status status = api->redetect_displays(); status != DDCRC_OK) {
      kLog.debug("ddca_redetect_displays failed: {}", api->status_text(status));
    }
  }
  detected_for_ = std::move(connected);
  DDCA_Display_Info_List* list = nullptr;
  if (const DDCA_Status status = api->get_display_info_list2(false, &list);
      status != DDCRC_OK || list == nullptr) {
    kLog.debug("ddca_get_display_info_list2 failed: {}", api->status_text(status));
    return {};
  }

  std::vector<bool> taken(connectors.size(), false);
  std::vector<DisplayId> ids;
  for (const Connector& connector : connectors) ids.push_back(connector.id);
  std::vector<MonitorEntry> unmatched;
  for (int i = 0; i < list->ct; ++i) {
    const DDCA_Display_Info& info = list->info[i];
    const int bus = info.path.io_mode == DDCA_IO_I2C ? info.path.path.i2c_busno : -1;
    const std::span<const std::uint8_t> edid(info.edid_bytes, sizeof info.edid_bytes);

    std::optional<std::size_t> at;
    for (std::size_t c = 0; c < connectors.size() && !at; ++c) {
      auto buses = connector_buses(connectors[c]);
      if (!taken[c] && std::find(buses.begin(), buses.end(), bus) != buses.end()) at = c;
    }
    for (std::size_t c = 0; c < connectors.size() && !at; ++c) {
      const auto& own = connectors[c].edid;
      if (!taken[c] && own.size() >= edid.size() &&
          std::equal(edid.begin(), edid.end(), own.begin())) {
        at = c;
      }
    }

    Found found;
    found.ref = info.dref;
    auto identity = parse_edid(edid);
    const std::string model = field(info.model_name);
    if (at) {
      taken[*at] = true;
      found.id = connectors[*at].id;
      found.name = connectors[*at].monitor_name;
    } else {
      // On no connector the kernel shows (a proprietary driver, a USB
      // monitor): listed by what libddcutil knows.
      const std::string where =
          bus >= 0 ? fmt::format("i2c-{}", bus) : fmt::format("ddcutil-display-{}", info.dispno);
      const DisplayId base = identity ? edid_display_id(*identity) : connector_display_id(where);
      DisplayId id = base;
      for (int n = 2; std::find(ids.begin(), ids.end(), id) != ids.end(); ++n) {
        id = fmt::format("{}\\{}", base, n);
      }
      ids.push_back(id);
      found.id = id;
      MonitorEntry entry;
      entry.device_name = where;
      entry.device_string =
          identity && !identity->monitor_name.empty() ? identity->monitor_name : model;
      entry.id = found.id;
      unmatched.push_back(std::move(entry));
    }
    if (found.name.empty() && identity) found.name = identity->monitor_name;
    if (found.name.empty()) found.name = model;
    kLog.debug("libddcutil found {} on bus {} as {}", found.name, bus, found.id);
    found_.push_back(std::move(found));
  }
  api->free_display_info_list(list);
  someone_missing_ = false;
  for (std::size_t c = 0; c < connectors.size(); ++c) {
    // A laptop's own panel speaks no DDC/CI; its AUX channel says nothing.
    if (!taken[c] && !connectors[c].internal) {
      someone_missing_ = true;
      hint_at_access(connectors[c]);
    }
  }
  return unmatched;
}

std::string DdcutilMonitors::name_of(const DisplayId& id) const {
  auto found =
      std::find_if(found_.begin(), found_.end(), [&](const Found& f) { return f.id == id; });
  return found == found_.end() ? std::string() : found->name;
}

std::optional<ProbedControl> DdcutilMonitors::probe(const DisplayId& id) {
  auto found =
      std::find_if(found_.begin(), found_.end(), [&](const Found& f) { return f.id == id; });
  if (found == found_.end() || !api_) return std::nullopt;

  DDCA_Display_Handle handle = nullptr;
  if (const DDCA_Status status = api_->open_display2(found->ref, false, &handle);
      status != DDCRC_OK) {
    kLog.debug("ddca_open_display2 failed for {}: {}", found->name, api_->status_text(status));
    return std::nullopt;
  }
  auto brightness = query(*api_, handle, Metric::Brightness);
  if (!brightness) {
    kLog.debug("{} does not answer DDC/CI for brightness: {}", found->name, brightness.error());
    api_->close_display(handle);
    return std::nullopt;
  }
  auto contrast = query(*api_, handle, Metric::Contrast);
  kLog.debug("DDC/CI ready for {}: brightness {} in {}..={}, contrast {}", found->name,
             brightness->current, brightness->range.minimum, brightness->range.maximum,
             contrast ? "yes" : "no");

  std::optional<VcpRange> contrast_range;
  std::vector<Metric> metrics{Metric::Brightness};
  if (contrast) {
    contrast_range = contrast->range;
    metrics.push_back(Metric::Contrast);
  }
  return ProbedControl{
      std::make_unique<DdcutilControl>(*api_, handle, brightness->range, contrast_range),
      std::move(metrics)};
}

}  // namespace hw_display::linux_display
