/*
 * Turns WMI rows into friendly names, a list of laptop panels and a brightness control for an
 * opened panel. Queries and writes go out only after connected() has agreed. list_panels() gives
 * each panel a hardware key and an object path; its control later finds the panel's row by the key
 * and sets the level through the path. Failures while listing give empty results, whereas the
 * control returns them as a DisplayError.
 */
#include "wmi_panels.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "hw_display/hardware_key.hpp"
#include "support/log.hpp"

namespace hw_display {
namespace {

constexpr ambrelle::log::Target kLog{"hw_display::platform_windows::panel"};

// Null stands for a missing property and for one of another type alike, so callers need one test.
// The pointer leads into `row` and lives no longer than it does.
const std::string* string_of(const WmiRow& row, std::string_view name) {
  auto it = row.find(name);
  return it == row.end() ? nullptr : std::get_if<std::string>(&it->second);
}

const std::int64_t* integer_of(const WmiRow& row, std::string_view name) {
  auto it = row.find(name);
  return it == row.end() ? nullptr : std::get_if<std::int64_t>(&it->second);
}

const WmiIntegers* integers_of(const WmiRow& row, std::string_view name) {
  auto it = row.find(name);
  return it == row.end() ? nullptr : std::get_if<WmiIntegers>(&it->second);
}

// A panel's brightness: read from WmiMonitorBrightness, set with
// WmiSetBrightness. Windows applies the value itself; nothing is retried or
// read back.
class PanelControl final : public DisplayControl {
 public:
  PanelControl(WmiPanels& wmi, PanelEntry panel) : wmi_(wmi), panel_(std::move(panel)) {}

  Result<std::uint8_t> read_level(Metric metric) override {
    if (metric != Metric::Brightness)
      return ambrelle::fail(DisplayError::not_exposed(panel_.id, metric));
    if (!wmi_.connected())
      return ambrelle::fail(DisplayError::failed("WMI", "connection unavailable"));
    auto rows =
        wmi_.api().query("SELECT InstanceName, CurrentBrightness FROM WmiMonitorBrightness");
    if (!rows)
      return ambrelle::fail(DisplayError::failed("WmiMonitorBrightness query", rows.error()));
    for (const WmiRow& row : *rows) {
      const std::string* instance = string_of(row, "InstanceName");
      // The key is computed from the instance name just as list_panels() did, so the two can be
      // compared directly.
      if (instance == nullptr || hardware_key(*instance) != panel_.id) continue;
      const std::int64_t* current = integer_of(row, "CurrentBrightness");
      if (current == nullptr) continue;
      // Clamped before narrowing: 300 becomes 100, where the bare cast would wrap it to 44.
      return static_cast<std::uint8_t>(std::clamp<std::int64_t>(*current, 0, 100));
    }
    return ambrelle::fail(DisplayError::failed("WmiMonitorBrightness query",
                                               fmt::format("panel {} disappeared", panel_.id)));
  }

  Result<void> write_level(Metric metric, std::uint8_t percent) override {
    if (metric != Metric::Brightness)
      return ambrelle::fail(DisplayError::not_exposed(panel_.id, metric));
    if (!wmi_.connected())
      return ambrelle::fail(DisplayError::failed("WMI", "connection unavailable"));
    // Values above 100 are capped, so 130 is sent as 100.
    auto set = wmi_.api().set_brightness(panel_.path, std::min<std::uint8_t>(percent, 100));
    if (!set) return ambrelle::fail(DisplayError::failed("WmiSetBrightness", set.error()));
    return {};
  }

 private:
  WmiPanels& wmi_;
  PanelEntry panel_;
};

}  // namespace

bool WmiNameLess::operator()(std::string_view a, std::string_view b) const {
  // Folds ASCII letters only; other bytes of a UTF-8 name compare as they are. Both sides are
  // folded, which keeps the ordering consistent, as the map's lookups need.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

WmiPanels::WmiPanels(std::unique_ptr<WmiApi> api) : api_(std::move(api)) {}

bool WmiPanels::connected() {
  if (!attempted_) {
    // Set before the outcome is known, so that a failed attempt counts as the one attempt too.
    attempted_ = true;
    auto connection = api_->connect();
    connected_ = connection.ok();
    if (!connected_) kLog.warn("cannot reach root\\WMI: {}", connection.error());
  }
  return connected_;
}

FriendlyNames WmiPanels::friendly_names() {
  FriendlyNames names;
  if (!connected()) return names;
  auto rows = api_->query("SELECT InstanceName, UserFriendlyName FROM WmiMonitorID");
  if (!rows) {
    kLog.debug("WmiMonitorID query failed: {}", rows.error());
    return names;
  }
  for (const WmiRow& row : *rows) {
    const std::string* instance = string_of(row, "InstanceName");
    const WmiIntegers* codes = integers_of(row, "UserFriendlyName");
    // A null UserFriendlyName arrives as monostate, so that monitor simply gets no name.
    if (instance == nullptr || codes == nullptr) continue;
    names.add(*instance, *codes);
  }
  return names;
}

std::vector<PanelEntry> WmiPanels::list_panels() {
  std::vector<PanelEntry> panels;
  if (!connected()) return panels;
  // The path is asked for because WmiSetBrightness must be run on one particular instance.
  auto rows = api_->query("SELECT __Path, InstanceName FROM WmiMonitorBrightnessMethods");
  if (!rows) {
    kLog.debug("no WmiMonitorBrightnessMethods available: {}", rows.error());
    return panels;
  }
  for (const WmiRow& row : *rows) {
    const std::string* path = string_of(row, "__Path");
    const std::string* instance = string_of(row, "InstanceName");
    if (path == nullptr || instance == nullptr) continue;
    panels.push_back({hardware_key(*instance), *path});
  }
  return panels;
}

std::unique_ptr<DisplayControl> WmiPanels::open_panel(const PanelEntry& panel) {
  // The control copies the entry but refers to this object. No WMI call is made, so a panel that
  // has vanished is not noticed here.
  return std::make_unique<PanelControl>(*this, panel);
}

}  // namespace hw_display
