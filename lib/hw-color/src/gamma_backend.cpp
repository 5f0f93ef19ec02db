// Threading model: see gamma_backend.hpp.

#include "gamma_backend.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "hw_display/hardware_key.hpp"
#include "support/log.hpp"

namespace hw_color {

// The logger's target comes from `devices_`, so `devices` must not be null and `devices_` must be
// declared before `log_` in the class.
GammaRampBackend::GammaRampBackend(std::unique_ptr<GammaDevices> devices, bool trust_card_ramp)
    : devices_(std::move(devices)),
      trust_card_ramp_(trust_card_ramp),
      log_(devices_->texts().log_target) {
  if (!trust_card_ramp_) {
    log_.info(
        "the last run did not restore the screen colour, so the ramp on the card is assumed to "
        "be ours; restoring to a neutral ramp rather than to what is there");
  }
}

// The destructor body runs before the members are destroyed, so `devices_` is still there to close
// the contexts.
GammaRampBackend::~GammaRampBackend() {
  release_cache();
}

void GammaRampBackend::release_cache() {
  for (Entry& entry : cache_) {
    if (entry.context != nullptr && !devices_->close(entry.context)) {
      log_.debug("{}", devices_->texts().close_failed);
    }
  }
  cache_.clear();
  scanned_ = false;
}

std::vector<ColorDisplay> GammaRampBackend::scan() {
  // The periodic rescan asks again and again while nothing changes: where
  // the system tells every change, none told means the last scan's displays,
  // without a call to the system.
  if (scanned_ && devices_->tells_changes() && !devices_->changed()) return cached_displays();
  release_cache();

  for (GammaOutput& output : devices_->enumerate()) {
    if (output.id.empty()) {
      log_.debug("{} has no monitor identified behind it; no colour for it", output.label);
      continue;
    }

    Entry entry;
    entry.display.id = output.id;
    entry.display.name = output.name;
    entry.display.hdr = output.hdr;
    std::optional<GammaTable> on_card;
    entry.context = devices_->open(output);
    if (entry.context == nullptr) {
      log_.debug("{}", devices_->texts().open_failed);
    } else if (!output.hdr) {
      on_card = devices_->read_table(entry.context);
      entry.display.accepts_color = on_card.has_value() || devices_->takes_tables(entry.context);
    }

    // Under HDR the table on the card is not the display's own SDR colour:
    // the ramp to give back is recorded at the first scan without HDR.
    if (!output.hdr && !saved_ramps_.contains(output.id)) {
      // A table of zeros shows black: the card was never set up, not the
      // display's own colour.
      const bool own = trust_card_ramp_ && on_card && !is_all_zero(*on_card);
      saved_ramps_.emplace(output.id, own ? on_card : std::nullopt);
    }

    const char* colour = output.hdr                    ? "HDR on, no gamma ramp"
                         : entry.display.accepts_color ? "gamma ramp accepted"
                                                       : "no gamma ramp";
    scan_log_.record(fmt::format("colour for {}: {} ({})", output.id, output.label, colour));
    cache_.push_back(std::move(entry));
  }
  scan_log_.finish();
  scanned_ = true;
  return cached_displays();
}

std::vector<ColorDisplay> GammaRampBackend::cached_displays() const {
  std::vector<ColorDisplay> displays;
  displays.reserve(cache_.size());
  for (const Entry& entry : cache_) displays.push_back(entry.display);
  return displays;
}

// The pointer leads into `cache_` and is good only until the next scan.
GammaRampBackend::Entry* GammaRampBackend::cached(const DisplayId& id) {
  // Ids are not de-duplicated; the first match wins.
  auto it = std::find_if(cache_.begin(), cache_.end(),
                         [&](const Entry& entry) { return entry.display.id == id; });
  return it == cache_.end() ? nullptr : &*it;
}

// Finds the entry for an id, rescanning when the displays changed or the id is new. An id missing
// from the cache is first looked up in a plain enumeration, so asking for a display that is not
// attached leaves the cache and its open contexts alone.
Result<GammaRampBackend::Entry*> GammaRampBackend::find(const DisplayId& id) {
  if (devices_->changed()) {
    log_.debug("the displays changed; re-enumerating for colour");
    scan();
  } else if (Entry* entry = cached(id)) {
    return entry;
  } else {
    auto outputs = devices_->enumerate();
    bool attached = std::any_of(outputs.begin(), outputs.end(),
                                [&](const GammaOutput& output) { return output.id == id; });
    if (!attached) return ambrelle::fail(ColorError::not_found(id));
    log_.debug("{} not in the colour cache, re-enumerating", id);
    scan();
  }
  // The id can still be missing after a scan: the display may have gone in between, or the id is
  // empty, which scan() skips.
  if (Entry* entry = cached(id)) return entry;
  return ambrelle::fail(ColorError::not_found(id));
}

Result<GammaRampBackend::Entry*> GammaRampBackend::accepting(Entry* entry) {
  if (entry->display.hdr) return ambrelle::fail(ColorError::hdr_on(entry->display.id));
  if (entry->context == nullptr || !entry->display.accepts_color) {
    return ambrelle::fail(ColorError::not_accepted(entry->display.id));
  }
  return entry;
}

Result<void> GammaRampBackend::apply_ramp(const DisplayId& id, const Ramp& ramp) {
  auto found = find(id);
  if (!found) return ambrelle::fail(found.error());

  const GammaTexts& texts = devices_->texts();
  const std::uint16_t deviation = ramp_deviation(ramp);
  if (texts.deviation_limit != 0 && deviation > texts.deviation_limit && !(*found)->display.hdr) {
    log_.debug(
        "{}: this ramp deviates by {} of a documented {}; systems that enforce the limit will "
        "discard it",
        id, deviation, texts.deviation_limit);
  }

  auto entry = accepting(*found);
  if (!entry) return ambrelle::fail(entry.error());
  const GammaTable wanted = resample(ramp, devices_->table_size((*entry)->context));
  if (!devices_->write_table((*entry)->context, wanted)) {
    return ambrelle::fail(
        ColorError::failed(std::string(texts.write_operation), "the driver rejected the ramp"));
  }

  auto shown = devices_->read_table((*entry)->context);
  if (!shown) {
    log_.warn("{} accepted a gamma ramp but will not read one back", id);
    return {};
  }
  const std::uint16_t difference = table_difference(wanted, *shown);
  if (difference > RAMP_TOLERANCE) {
    return ambrelle::fail(ColorError::ignored(id, deviation, texts.deviation_limit, difference));
  }
  return {};
}

bool GammaRampBackend::holds_ramp(const DisplayId& id, const Ramp& ramp) {
  // The colour guard asks this every second. The cached display is read
  // first, and the changes are looked at after: the read has brought in
  // every change told before the table was read, so none told means the
  // table read was the display's, and the look costs no call of its own.
  std::optional<GammaTable> shown;
  Entry* entry = cached(id);
  if (entry != nullptr && accepting(entry)) shown = devices_->read_guarded(entry->context);
  if (entry == nullptr || devices_->changed_as_told()) {
    auto found = find(id);
    if (!found) return false;
    auto accepted = accepting(*found);
    if (!accepted) return false;
    shown = devices_->read_table((*accepted)->context);
  }
  return shown && within_tolerance(ramp, *shown, RAMP_TOLERANCE);
}

Result<void> GammaRampBackend::restore_ramp(const DisplayId& id) {
  auto found = find(id);
  if (!found) return ambrelle::fail(found.error());
  auto entry = accepting(*found);
  if (!entry) return ambrelle::fail(entry.error());
  const std::size_t size = devices_->table_size((*entry)->context);
  auto saved = saved_ramps_.find(id);
  // The saved table is resampled because the card's size may differ from when it was saved. It
  // stays in the map, so restoring can be repeated. Unlike apply_ramp, the result is not read
  // back.
  const GammaTable own = saved != saved_ramps_.end() && saved->second
                             ? resample(*saved->second, size)
                             : resample(neutral_ramp(), size);
  if (!devices_->write_table((*entry)->context, own)) {
    return ambrelle::fail(ColorError::failed(std::string(devices_->texts().write_operation),
                                             "the driver refused to take the original ramp back"));
  }
  return {};
}

bool shows_hdr(const PathColor& path) {
  if (path.color_mode) return *path.color_mode == kAdvancedColorModeHdr;
  if (path.color_flags) {
    return (*path.color_flags & kAdvancedColorEnabledBit) != 0 &&
           (*path.color_flags & kWideColorEnforcedBit) == 0;
  }
  return false;
}

namespace {

constexpr GammaTexts kWindowsTexts{
    .log_target = "hw_color::platform_windows",
    .open_failed = "CreateDCW failed for a display; it gets no colour control",
    .close_failed = "DeleteDC failed for a display context",
    .write_operation = "SetDeviceGammaRamp",
    .deviation_limit = GAMMA_DEVIATION_LIMIT,
};

// The GDI calls as GammaDevices: ids from the device interface paths, and
// 256-entry tables, the size GDI exchanges.
class GdiDevices final : public GammaDevices {
 public:
  explicit GdiDevices(std::unique_ptr<GammaPlatform> platform) : platform_(std::move(platform)) {}

  const GammaTexts& texts() const override { return kWindowsTexts; }

  std::vector<GammaOutput> enumerate() override {
    const std::vector<std::string> hdr = hdr_sources();
    std::vector<GammaOutput> outputs;
    for (const hw_display::MonitorEntry& monitor : platform_->enumerate_monitors()) {
      outputs.push_back({.id = hw_display::hardware_key(monitor.device_path),
                         .name = monitor.device_name,
                         .label = monitor.device_name,
                         .device = monitor.device_name,
                         .hdr = std::any_of(hdr.begin(), hdr.end(), [&](const std::string& name) {
                           return same_device(name, monitor.device_name);
                         })});
    }
    return outputs;
  }
  Context open(const GammaOutput& output) override {
    return platform_->create_context(output.device);
  }
  bool close(Context context) override { return platform_->delete_context(context); }
  std::size_t table_size(Context) override { return 256; }
  std::optional<GammaTable> read_table(Context context) override {
    auto ramp = platform_->read_ramp(context);
    if (!ramp) return std::nullopt;
    return resample(*ramp, 256);
  }
  bool write_table(Context context, const GammaTable& table) override {
    return platform_->write_ramp(context, to_ramp(table));
  }
  bool takes_tables(Context context) override {
    return (platform_->color_management_caps(context) & kGammaRampCapability) != 0;
  }

 private:
  // GDI device names are compared as Windows does, without regard to case.
  static bool same_device(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
  }

  // The GDI device names whose source shows HDR on at least one target. A
  // system that will not tell (older Windows, Wine) has none; what it would
  // not tell is logged once, and again only when that changes.
  std::vector<std::string> hdr_sources() {
    std::vector<std::string> names;
    std::string problem;
    auto paths = platform_->path_colors();
    if (!paths) {
      problem = paths.error();
    } else {
      for (const PathColor& path : *paths) {
        if (!path.color_mode && !path.color_flags && problem.empty()) {
          problem = fmt::format("no advanced colour state for {}",
                                path.source_name.empty() ? "a display" : path.source_name);
        }
        if (!path.source_name.empty() && shows_hdr(path)) names.push_back(path.source_name);
      }
    }
    if (!problem.empty() && problem != last_problem_) {
      log_.debug("could not tell whether HDR is on ({}); such displays are taken to be without it",
                 problem);
    }
    last_problem_ = std::move(problem);
    return names;
  }

  std::unique_ptr<GammaPlatform> platform_;
  const ambrelle::log::Target log_{kWindowsTexts.log_target};
  std::string last_problem_;  // empty when the last query told everything
};

}  // namespace

// The base class ends up owning the platform through GdiDevices, so it outlives the contexts
// closed in the base destructor.
WindowsColorBackend::WindowsColorBackend(std::unique_ptr<GammaPlatform> platform,
                                         bool trust_card_ramp)
    : GammaRampBackend(std::make_unique<GdiDevices>(std::move(platform)), trust_card_ramp) {}

}  // namespace hw_color
