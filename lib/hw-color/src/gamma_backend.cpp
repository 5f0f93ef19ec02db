// Threading model: see gamma_backend.hpp.

#include "gamma_backend.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "hw_display/hardware_key.hpp"
#include "support/log.hpp"

namespace hw_color {
namespace {
constexpr ambrelle::log::Target kLog{"hw_color::platform_windows"};
}  // namespace

WindowsColorBackend::WindowsColorBackend(std::unique_ptr<GammaPlatform> platform,
                                         bool trust_card_ramp)
    : platform_(std::move(platform)), trust_card_ramp_(trust_card_ramp) {
  if (!trust_card_ramp_) {
    kLog.info(
        "the last run did not restore the screen colour, so the ramp on the card is assumed to "
        "be ours; restoring to a neutral ramp rather than to what is there");
  }
}

WindowsColorBackend::~WindowsColorBackend() {
  release_cache();
}

void WindowsColorBackend::release_cache() {
  for (Entry& entry : cache_) {
    if (entry.context != nullptr && !platform_->delete_context(entry.context)) {
      kLog.debug("DeleteDC failed for a display context");
    }
  }
  cache_.clear();
}

std::vector<ColorDisplay> WindowsColorBackend::scan() {
  release_cache();

  for (const hw_display::MonitorEntry& monitor : platform_->enumerate_monitors()) {
    DisplayId id = hw_display::hardware_key(monitor.device_path);
    if (id.empty()) {
      kLog.debug("{} has no monitor identified behind it; no colour for it", monitor.device_name);
      continue;
    }

    Entry entry;
    entry.display.id = id;
    entry.display.name = monitor.device_name;
    std::optional<Ramp> on_card;
    entry.context = platform_->create_context(monitor.device_name);
    if (entry.context == nullptr) {
      kLog.debug("CreateDCW failed for a display; it gets no colour control");
    } else {
      on_card = platform_->read_ramp(entry.context);
      entry.display.accepts_color =
          on_card.has_value() ||
          (platform_->color_management_caps(entry.context) & kGammaRampCapability) != 0;
    }

    if (!saved_ramps_.contains(id)) {
      saved_ramps_.emplace(id, trust_card_ramp_ && on_card ? *on_card : neutral_ramp());
    }

    scan_log_.record(
        fmt::format("colour for {}: {} ({})", id, monitor.device_name,
                    entry.display.accepts_color ? "gamma ramp accepted" : "no gamma ramp"));
    cache_.push_back(std::move(entry));
  }
  scan_log_.finish();

  std::vector<ColorDisplay> displays;
  displays.reserve(cache_.size());
  for (const Entry& entry : cache_) displays.push_back(entry.display);
  return displays;
}

WindowsColorBackend::Entry* WindowsColorBackend::cached(const DisplayId& id) {
  // Ids are not de-duplicated; the first match wins.
  auto it = std::find_if(cache_.begin(), cache_.end(),
                         [&](const Entry& entry) { return entry.display.id == id; });
  return it == cache_.end() ? nullptr : &*it;
}

Result<WindowsColorBackend::Entry*> WindowsColorBackend::find(const DisplayId& id) {
  if (Entry* entry = cached(id)) return entry;
  auto monitors = platform_->enumerate_monitors();
  bool attached = std::any_of(monitors.begin(), monitors.end(), [&](const auto& monitor) {
    return hw_display::hardware_key(monitor.device_path) == id;
  });
  if (!attached) return ambrelle::fail(ColorError::not_found(id));
  kLog.debug("{} not in the colour cache, re-enumerating", id);
  scan();
  if (Entry* entry = cached(id)) return entry;
  return ambrelle::fail(ColorError::not_found(id));
}

Result<WindowsColorBackend::Entry*> WindowsColorBackend::accepting(Entry* entry) {
  if (entry->context == nullptr || !entry->display.accepts_color) {
    return ambrelle::fail(ColorError::not_accepted(entry->display.id));
  }
  return entry;
}

Result<void> WindowsColorBackend::apply_ramp(const DisplayId& id, const Ramp& ramp) {
  auto found = find(id);
  if (!found) return ambrelle::fail(found.error());

  const std::uint16_t deviation = ramp_deviation(ramp);
  if (deviation > GAMMA_DEVIATION_LIMIT) {
    kLog.debug(
        "{}: this ramp deviates by {} of a documented {}; systems that enforce the limit will "
        "discard it",
        id, deviation, GAMMA_DEVIATION_LIMIT);
  }

  auto entry = accepting(*found);
  if (!entry) return ambrelle::fail(entry.error());
  if (!platform_->write_ramp((*entry)->context, ramp)) {
    return ambrelle::fail(ColorError::failed("SetDeviceGammaRamp", "the driver rejected the ramp"));
  }

  auto shown = platform_->read_ramp((*entry)->context);
  if (!shown) {
    kLog.warn("{} accepted a gamma ramp but will not read one back", id);
    return {};
  }
  const std::uint16_t difference = ramp_difference(*shown, ramp);
  if (difference > RAMP_TOLERANCE) {
    return ambrelle::fail(ColorError::ignored(id, deviation, GAMMA_DEVIATION_LIMIT, difference));
  }
  return {};
}

bool WindowsColorBackend::holds_ramp(const DisplayId& id, const Ramp& ramp) {
  auto found = find(id);
  if (!found) return false;
  auto entry = accepting(*found);
  if (!entry) return false;
  auto shown = platform_->read_ramp((*entry)->context);
  return shown && ramp_difference(*shown, ramp) <= RAMP_TOLERANCE;
}

Result<void> WindowsColorBackend::restore_ramp(const DisplayId& id) {
  auto found = find(id);
  if (!found) return ambrelle::fail(found.error());
  auto saved = saved_ramps_.find(id);
  const Ramp own = saved != saved_ramps_.end() ? saved->second : neutral_ramp();
  auto entry = accepting(*found);
  if (!entry) return ambrelle::fail(entry.error());
  if (!platform_->write_ramp((*entry)->context, own)) {
    return ambrelle::fail(ColorError::failed("SetDeviceGammaRamp",
                                             "the driver refused to take the original ramp back"));
  }
  return {};
}

}  // namespace hw_color
