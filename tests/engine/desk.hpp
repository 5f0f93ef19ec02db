#pragma once
// A display backend over a simulated desk that the test can meddle with from
// outside: unplug and plug monitors, press their buttons, make them refuse or
// forget what they are told, and look at every write they received.
//
// Displays: "a" (DDC/CI, brightness and contrast) and "b" (laptop panel,
// brightness only). Ids match the colour test screen's "a" and "b".

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "hw_display/display_backend.hpp"

namespace ambrelle::testing {

using hw_display::DisplayError;
using hw_display::DisplayId;
using hw_display::DisplayInfo;
using hw_display::Metric;

struct Desk {
  struct Write {
    DisplayId id;
    Metric metric;
    std::uint8_t percent;
    std::chrono::steady_clock::time_point at;  // wall time, for the threaded tests
  };

  Desk() {
    displays = {{"a", "Monitor A", {Metric::Brightness, Metric::Contrast}, hw_display::ControlKind::Ddc, {}},
                {"b", "Panel B", {Metric::Brightness}, hw_display::ControlKind::InternalPanel, {}}};
    for (const auto& display : displays) {
      for (Metric metric : display.metrics) levels[{display.id, metric}] = 50;
    }
  }

  // Something other than the program sets a level (the monitor's buttons).
  void set(const DisplayId& id, Metric metric, std::uint8_t percent) {
    std::lock_guard lock(mutex);
    levels[{id, metric}] = percent;
  }
  std::uint8_t level(const DisplayId& id, Metric metric) {
    std::lock_guard lock(mutex);
    return levels.at({id, metric});
  }
  void unplug(const DisplayId& id) {
    std::lock_guard lock(mutex);
    unplugged.insert(id);
  }
  // The monitor comes back showing `percent` for every control.
  void plug(const DisplayId& id, std::uint8_t percent) {
    std::lock_guard lock(mutex);
    unplugged.erase(id);
    for (auto& [key, level] : levels) {
      if (key.first == id) level = percent;
    }
  }
  std::vector<Write> written() {
    std::lock_guard lock(mutex);
    return writes;
  }
  std::size_t write_count() {
    std::lock_guard lock(mutex);
    return writes.size();
  }
  template <typename F>
  void edit(F change) {
    std::lock_guard lock(mutex);
    change(*this);
  }

  std::mutex mutex;
  // Everything below is guarded by mutex.
  std::vector<DisplayInfo> displays;
  std::set<DisplayId> unplugged;
  std::map<std::pair<DisplayId, Metric>, std::uint8_t> levels;
  std::vector<Write> writes;
  std::set<DisplayId> forgetful;  // takes a write, then shows 100 again
  bool throw_on_scan = false;     // a scan throws, ending the worker
  // Runs on the worker before a write lands, without the desk's lock: what a
  // command did just before the engine's write reached the monitor.
  std::function<void(const DisplayId&, Metric, std::uint8_t)> before_write;
  // Runs on the worker after a read has taken its value, without the lock.
  std::function<void(const DisplayId&, Metric)> after_read;
};

class DeskBackend final : public hw_display::DisplayBackend {
 public:
  explicit DeskBackend(std::shared_ptr<Desk> desk) : desk_(std::move(desk)) {}

  hw_display::Result<std::vector<DisplayInfo>> scan() override {
    std::lock_guard lock(desk_->mutex);
    if (desk_->throw_on_scan) throw std::runtime_error("the driver crashed");
    std::vector<DisplayInfo> found;
    for (const auto& display : desk_->displays) {
      if (!desk_->unplugged.contains(display.id)) found.push_back(display);
    }
    return found;
  }

  std::vector<DisplayId> attached_ids() override {
    std::lock_guard lock(desk_->mutex);
    std::vector<DisplayId> ids;
    for (const auto& display : desk_->displays) {
      if (!desk_->unplugged.contains(display.id)) ids.push_back(display.id);
    }
    return ids;
  }

  hw_display::Result<std::uint8_t> read_level(const DisplayId& id, Metric metric) override {
    std::uint8_t percent = 0;
    std::function<void(const DisplayId&, Metric)> hook;
    {
      std::lock_guard lock(desk_->mutex);
      auto it = desk_->levels.find({id, metric});
      if (desk_->unplugged.contains(id) || it == desk_->levels.end()) {
        return ambrelle::fail(DisplayError::not_found(id));
      }
      percent = it->second;
      hook = desk_->after_read;
    }
    if (hook) hook(id, metric);
    return percent;
  }

  hw_display::Result<void> write_level(const DisplayId& id, Metric metric, std::uint8_t percent) override {
    std::function<void(const DisplayId&, Metric, std::uint8_t)> hook;
    {
      std::lock_guard lock(desk_->mutex);
      hook = desk_->before_write;
    }
    if (hook) hook(id, metric, percent);
    std::lock_guard lock(desk_->mutex);
    auto it = desk_->levels.find({id, metric});
    if (desk_->unplugged.contains(id) || it == desk_->levels.end()) {
      return ambrelle::fail(DisplayError::not_found(id));
    }
    desk_->writes.push_back({id, metric, percent, std::chrono::steady_clock::now()});
    it->second = desk_->forgetful.contains(id) ? std::uint8_t{100} : percent;
    return {};
  }

 private:
  std::shared_ptr<Desk> desk_;
};

}  // namespace ambrelle::testing
