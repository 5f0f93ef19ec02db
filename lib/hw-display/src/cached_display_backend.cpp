/*
 * Keeps one entry per identified monitor, with an open control where the monitor can be driven,
 * and sends reads and writes to it by id. A scan throws the whole cache away and builds it anew;
 * reads and writes go through control_for, which runs a scan itself when an attached display is
 * missing from the cache. Writes also count consecutive DDC/CI failures in the entry, so a scan,
 * by replacing the entries, ends a monitor's rest. Pointers to entries and controls therefore hold
 * only until the next scan.
 */
#include "hw_display/cached_display_backend.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "hw_display/hardware_key.hpp"
#include "support/log.hpp"

namespace hw_display {
namespace {

std::string metric_list(const std::vector<Metric>& metrics) {
  std::string text = "[";
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (i > 0) text += ", ";
    text += metric_variant_name(metrics[i]);
  }
  return text + "]";
}

// The first name that is not empty wins: the friendly name, then the monitor's description, then
// the device name, which at least tells the connectors apart.
std::string choose_name(const FriendlyNames& friendly, const DisplayId& id,
                        const MonitorEntry& monitor) {
  if (auto name = friendly.find(id); !name.empty()) return std::string(name);
  if (!monitor.device_string.empty()) return monitor.device_string;
  return monitor.device_name;
}

}  // namespace

DisplayId monitor_id(const MonitorEntry& monitor) {
  return monitor.id.empty() ? hardware_key(monitor.device_path) : monitor.id;
}

CachedDisplayBackend::CachedDisplayBackend(std::unique_ptr<DisplayPlatform> platform)
    : platform_(std::move(platform)) {}

CachedDisplayBackend::~CachedDisplayBackend() { cache_.clear(); }

Result<std::vector<DisplayInfo>> CachedDisplayBackend::scan() {
  cache_.clear();  // every handle of the previous scan is released here

  // Names and panels are fetched once for the whole scan and matched to the monitors by id below.
  FriendlyNames friendly = platform_->friendly_names();
  std::vector<PanelEntry> panels = platform_->list_panels();

  const ambrelle::log::Target log(platform_->log_target());
  for (const MonitorEntry& monitor : platform_->scan_monitors()) {
    DisplayId id = monitor_id(monitor);
    if (id.empty()) {
      log.debug("{} has no monitor identified behind it; leaving it out", monitor.device_name);
      continue;
    }

    Entry entry;
    entry.info.id = id;
    auto panel = std::find_if(panels.begin(), panels.end(),
                              [&](const PanelEntry& p) { return p.id == id; });
    // Panels first, so that a laptop panel is never probed over DDC/CI.
    if (panel != panels.end()) {
      entry.info.control = ControlKind::InternalPanel;
      entry.info.metrics = {Metric::Brightness};
      // Brightness is listed whatever open_panel returns; control_for tests the pointer too, so a
      // panel without a control ends as NotExposed.
      entry.control = platform_->open_panel(*panel);
    } else if (auto probed = platform_->probe_ddc(monitor)) {
      entry.info.control = ControlKind::Ddc;
      entry.info.metrics = std::move(probed->metrics);
      entry.control = std::move(probed->control);
    } else {
      // Kept in the cache all the same: the display is still reported, and a lookup finds it and
      // answers NotExposed instead of starting another scan.
      entry.info.control = ControlKind::Unsupported;
    }
    entry.info.name = choose_name(friendly, id, monitor);

    scan_log_.record(fmt::format("display {}: {} via {}, metrics {}", entry.info.id,
                                 entry.info.name, control_kind_variant_name(entry.info.control),
                                 metric_list(entry.info.metrics)));
    // The entry is moved from here, so the log line above has to be made first.
    cache_.push_back(std::move(entry));
  }
  scan_log_.finish();

  std::vector<DisplayInfo> displays;
  displays.reserve(cache_.size());
  for (const Entry& entry : cache_) displays.push_back(entry.info);
  return displays;
}

// Leaves the cache and the open controls alone and drops monitors without an id, as scan does.
std::vector<DisplayId> CachedDisplayBackend::attached_ids() {
  std::vector<DisplayId> ids;
  for (const MonitorEntry& monitor : platform_->enumerate_monitors()) {
    DisplayId id = monitor_id(monitor);
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// The pointer is into cache_, so it must not be kept across a scan.
CachedDisplayBackend::Entry* CachedDisplayBackend::cached(const DisplayId& id) {
  // Ids are not de-duplicated; the first match wins.
  auto it = std::find_if(cache_.begin(), cache_.end(),
                         [&](const Entry& entry) { return entry.info.id == id; });
  return it == cache_.end() ? nullptr : &*it;
}

Result<DisplayControl*> CachedDisplayBackend::control_for(const DisplayId& id, Metric metric) {
  Entry* entry = cached(id);
  if (entry == nullptr) {
    // A scan probes every monitor, so it is run only for an id that is attached now; one that is
    // gone costs a single enumeration and gives NotFound.
    auto attached = attached_ids();
    if (std::find(attached.begin(), attached.end(), id) == attached.end()) {
      return ambrelle::fail(DisplayError::not_found(id));
    }
    ambrelle::log::Target(platform_->log_target())
        .debug("{} not in cache, re-enumerating displays", id);
    if (auto scanned = scan(); !scanned) return ambrelle::fail(scanned.error());
    // The scan rebuilt the cache, so the entry is looked up afresh; the monitor may have gone in
    // the meantime.
    entry = cached(id);
    if (entry == nullptr) return ambrelle::fail(DisplayError::not_found(id));
  }
  const auto& metrics = entry->info.metrics;
  if (std::find(metrics.begin(), metrics.end(), metric) == metrics.end() || !entry->control) {
    return ambrelle::fail(DisplayError::not_exposed(id, metric));
  }
  return entry->control.get();
}

Result<std::uint8_t> CachedDisplayBackend::read_level(const DisplayId& id, Metric metric) {
  auto control = control_for(id, metric);
  if (!control) return ambrelle::fail(control.error());
  return (*control)->read_level(metric);
}

Result<void> CachedDisplayBackend::write_level(const DisplayId& id, Metric metric,
                                               std::uint8_t percent) {
  auto control = control_for(id, metric);
  if (!control) return ambrelle::fail(control.error());
  // Must come after control_for, which may have replaced every entry by scanning.
  Entry& entry = *cached(id);  // control_for found it
  const bool paced = entry.info.control == ControlKind::Ddc;
  // Brightness and contrast share this count. Reads neither add to it nor are held back by it.
  if (paced && entry.failed_writes >= kFailedWritesBeforeRest) {
    return ambrelle::fail(DisplayError::resting(id));
  }
  auto written = (*control)->write_level(metric, percent);
  if (!paced) return written;
  if (written) {
    entry.failed_writes = 0;
  } else if (++entry.failed_writes == kFailedWritesBeforeRest) {
    ambrelle::log::Target(platform_->log_target())
        .warn("{} failed {} writes in a row; leaving it alone until the next rescan", id,
              kFailedWritesBeforeRest);
  }
  return written;
}

// Never scans: an id that is not cached, or has no control, simply needs no pacing.
std::chrono::milliseconds CachedDisplayBackend::write_spacing(const DisplayId& id) {
  const Entry* entry = cached(id);
  return entry != nullptr && entry->control ? entry->control->write_spacing()
                                            : std::chrono::milliseconds{};
}

}  // namespace hw_display
