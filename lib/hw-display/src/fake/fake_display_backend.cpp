/*
 * Plays a machine with one external monitor and one built-in panel, entirely in memory. Reads and
 * writes both pass through check() before they touch levels_, which holds one percent per display
 * and metric, so a write shows up in the next read and a refused call changes nothing.
 */
#include "hw_display/fake_display_backend.hpp"

#include <algorithm>

namespace hw_display {

FakeDisplayBackend::FakeDisplayBackend()
    : displays_{
          {"external-1", "ASUS PG32UCDP", {Metric::Brightness, Metric::Contrast},
           ControlKind::Ddc, {}},
          {"internal-1", "Built-in Display", {Metric::Brightness}, ControlKind::InternalPanel, {}},
      } {
  // Runs after displays_ is filled, and gives each listed metric a starting level of 50.
  for (const auto& display : displays_) {
    for (Metric metric : display.metrics) levels_[{display.id, metric}] = 50;
  }
}

Result<std::vector<DisplayInfo>> FakeDisplayBackend::scan() { return displays_; }

std::vector<DisplayId> FakeDisplayBackend::attached_ids() {
  std::vector<DisplayId> ids;
  for (const auto& display : displays_) ids.push_back(display.id);
  return ids;
}

// An unknown id is reported before the metric is looked at, so contrast on "internal-1" gives
// NotExposed while contrast on an unlisted id gives NotFound.
Result<void> FakeDisplayBackend::check(const DisplayId& id, Metric metric) const {
  auto display = std::find_if(displays_.begin(), displays_.end(),
                              [&](const DisplayInfo& d) { return d.id == id; });
  if (display == displays_.end()) return ambrelle::fail(DisplayError::not_found(id));
  if (std::find(display->metrics.begin(), display->metrics.end(), metric) ==
      display->metrics.end()) {
    return ambrelle::fail(DisplayError::not_exposed(id, metric));
  }
  return {};
}

Result<std::uint8_t> FakeDisplayBackend::read_level(const DisplayId& id, Metric metric) {
  if (auto checked = check(id, metric); !checked) return ambrelle::fail(checked.error());
  auto it = levels_.find({id, metric});
  return it == levels_.end() ? std::uint8_t{0} : it->second;
}

Result<void> FakeDisplayBackend::write_level(const DisplayId& id, Metric metric,
                                             std::uint8_t percent) {
  if (auto checked = check(id, metric); !checked) return checked;
  // A percent of 150 is stored as 100, so a later read returns 100.
  levels_[{id, metric}] = std::min<std::uint8_t>(percent, 100);
  return {};
}

}  // namespace hw_display
