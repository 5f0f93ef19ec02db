/*
 * Passes each call on to the wrapped backend and logs the loads and restores that succeed. The
 * last ramp loaded on each display is remembered for comparison with the next one, until a
 * successful restore drops it; a failed call leaves that record as it was.
 */
#include "color_service/write_log.hpp"

#include <cstddef>
#include <utility>

#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::color_service"};

// Compares position by position, so 0 means the same ramp was written again.
std::size_t changed_entries(const hw_color::Ramp& before, const hw_color::Ramp& after) {
  std::size_t changed = 0;
  for (std::size_t c = 0; c < before.channels.size(); ++c) {
    for (std::size_t i = 0; i < before.channels[c].size(); ++i) {
      if (before.channels[c][i] != after.channels[c][i]) ++changed;
    }
  }
  return changed;
}

}  // namespace

LoggedColorBackend::LoggedColorBackend(std::unique_ptr<hw_color::ColorBackend> backend)
    : backend_(std::move(backend)) {}

std::vector<hw_color::ColorDisplay> LoggedColorBackend::scan() { return backend_->scan(); }

hw_color::Result<void> LoggedColorBackend::apply_ramp(const hw_color::DisplayId& id,
                                                      const hw_color::Ramp& ramp) {
  auto applied = backend_->apply_ramp(id, ramp);
  if (!applied) return applied;
  // The entries are compared only when the result will be logged, but the record below is kept at
  // every level.
  if (log::enabled(log::Level::Debug)) {
    if (auto before = loaded_.find(id); before != loaded_.end()) {
      kLog.debug("loaded a colour ramp on {}: {} of its 768 entries differ from the previous one", id,
                 changed_entries(before->second, ramp));
    } else {
      kLog.debug("loaded a colour ramp on {} over its own", id);
    }
  }
  // Stored after the comparison, which would otherwise set the ramp against itself and report 0.
  loaded_.insert_or_assign(id, ramp);
  return applied;
}

bool LoggedColorBackend::holds_ramp(const hw_color::DisplayId& id, const hw_color::Ramp& ramp) {
  return backend_->holds_ramp(id, ramp);
}

hw_color::Result<void> LoggedColorBackend::restore_ramp(const hw_color::DisplayId& id) {
  auto restored = backend_->restore_ramp(id);
  if (restored) {
    kLog.debug("gave {} its own colour ramp back", id);
    loaded_.erase(id);
  }
  return restored;
}

}  // namespace ambrelle
