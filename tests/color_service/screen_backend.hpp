#pragma once
// A colour backend over a simulated screen that the test can meddle with
// from outside, as another program writing gamma would.
//
// Displays: "a" and "b" take colour, "nope" does not; anything else is unknown.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "hw_color/color_backend.hpp"

namespace ambrelle::testing {

using hw_color::ColorError;
using hw_color::DisplayId;
using hw_color::Ramp;

struct Screen {
  // A ramp no test asks for: what "another program" leaves on the screen.
  static Ramp foreign() {
    Ramp ramp = hw_color::ramp_for_kelvin(4321);
    ramp.channels[0][1] = 1;
    return ramp;
  }

  // Another program overwrites `id` once.
  void overwrite(const DisplayId& id) {
    std::lock_guard lock(mutex);
    shown[id] = foreign();
  }
  std::optional<Ramp> on_screen(const DisplayId& id) {
    std::lock_guard lock(mutex);
    auto it = shown.find(id);
    if (it == shown.end()) return std::nullopt;
    return it->second;
  }
  template <typename F>
  void edit(F change) {
    std::lock_guard lock(mutex);
    change(*this);
  }

  std::mutex mutex;
  // Everything below is guarded by mutex.
  std::map<DisplayId, Ramp> shown;
  std::set<DisplayId> rival;   // displays another program overwrites before each check
  bool refuse = false;         // applying fails
  bool ignore = false;         // applying "works" but the screen shows something else
  bool throw_on_scan = false;  // a scan throws, ending the worker
  std::set<DisplayId> hdr;     // displays with HDR on: they take no ramp
  int applies = 0;
  int checks = 0;
  int restores = 0;
  // Runs on the worker when a display is checked, before the answer.
  std::function<void(const DisplayId&)> on_check;
};

class ScreenBackend final : public hw_color::ColorBackend {
 public:
  explicit ScreenBackend(std::shared_ptr<Screen> screen) : screen_(std::move(screen)) {}

  std::vector<hw_color::ColorDisplay> scan() override {
    std::lock_guard lock(screen_->mutex);
    if (screen_->throw_on_scan) throw std::runtime_error("the driver crashed");
    auto display = [&](const DisplayId& id, const char* name) {
      const bool hdr = screen_->hdr.contains(id);
      return hw_color::ColorDisplay{id, name, !hdr, hdr};
    };
    return {display("a", "A"), display("b", "B"), {"nope", "N", false}};
  }

  hw_color::Result<void> apply_ramp(const DisplayId& id, const Ramp& ramp) override {
    std::lock_guard lock(screen_->mutex);
    if (auto checked = check(id); !checked) return checked;
    ++screen_->applies;
    if (screen_->refuse) return fail(ColorError::failed("SetDeviceGammaRamp", "the driver rejected the ramp"));
    if (screen_->ignore) {
      return fail(ColorError::ignored(id, hw_color::ramp_deviation(ramp),
                                      hw_color::GAMMA_DEVIATION_LIMIT, 4000));
    }
    screen_->shown[id] = ramp;
    return {};
  }

  bool holds_ramp(const DisplayId& id, const Ramp& ramp) override {
    std::function<void(const DisplayId&)> hook;
    {
      std::lock_guard lock(screen_->mutex);
      ++screen_->checks;
      if (screen_->rival.contains(id)) screen_->shown[id] = Screen::foreign();
      hook = screen_->on_check;
    }
    if (hook) hook(id);
    std::lock_guard lock(screen_->mutex);
    if (screen_->hdr.contains(id)) return false;
    auto it = screen_->shown.find(id);
    return it != screen_->shown.end() && it->second == ramp;
  }

  hw_color::Result<void> restore_ramp(const DisplayId& id) override {
    std::lock_guard lock(screen_->mutex);
    if (auto checked = check(id); !checked) return checked;
    ++screen_->restores;
    screen_->shown[id] = hw_color::neutral_ramp();
    return {};
  }

 private:
  hw_color::Result<void> check(const DisplayId& id) const {
    if (screen_->hdr.contains(id)) return fail(ColorError::hdr_on(id));
    if (id == "nope") return fail(ColorError::not_accepted(id));
    if (id != "a" && id != "b") return fail(ColorError::not_found(id));
    return {};
  }

  std::shared_ptr<Screen> screen_;
};

}  // namespace ambrelle::testing
