// Threading model: see ambient_light.hpp.

#include "state/ambient_light.hpp"

#include <utility>

#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::ambient"};

}  // namespace

const char* ambient_availability_name(AmbientAvailability availability) {
  switch (availability) {
    case AmbientAvailability::Off:
      return "off";
    case AmbientAvailability::Waiting:
      return "waiting";
    case AmbientAvailability::Available:
      return "available";
    case AmbientAvailability::NoService:
      return "noService";
    case AmbientAvailability::NoSensor:
      return "noSensor";
    case AmbientAvailability::VendorUnit:
      return "vendorUnit";
    case AmbientAvailability::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about an unhandled one.
  return "failed";
}

// The sensor may be null: following then reports NoService and the rule is still configured. An
// empty clock becomes the steady clock.
AmbientLight::AmbientLight(std::unique_ptr<AmbientSensor> sensor, Clock clock)
    : sensor_(std::move(sensor)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

AmbientLight::~AmbientLight() {
  if (following_ && sensor_) sensor_->stop();
}

void AmbientLight::set_on_change(std::function<void()> on_change) {
  std::lock_guard lock(callback_mutex_);
  on_change_ = std::move(on_change);
}

// The callback runs under callback_mutex_, so another thread replacing it waits until a running
// call has finished.
void AmbientLight::changed() {
  std::lock_guard lock(callback_mutex_);
  if (on_change_) on_change_();
}

// Returns whether the rule reported a change and does not run the callback itself, so the caller
// has to act on the result. The state is updated under mutex_, but the sensor is started and
// stopped outside it, because its reports come in through light and unavailable, which take the
// same lock.
bool AmbientLight::follow(const AmbientLightSetting& setting) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    // Both must match: the same setting is not enough while the sensor's running state still
    // differs from it.
    if (setting == setting_ && setting.enabled == following_) return false;
    setting_ = setting;
    if (setting.enabled && !following_) {
      availability_ = sensor_ ? AmbientAvailability::Waiting : AmbientAvailability::NoService;
    } else if (!setting.enabled) {
      availability_ = AmbientAvailability::Off;
      moved = rule_.clear();
    }
    // Combined with |= so that a change reported by clear above is not lost.
    moved |= rule_.configure(setting, clock_());
  }
  if (setting.enabled == following_) return moved;
  following_ = setting.enabled;
  if (following_ && sensor_) {
    kLog.info("following the room's light");
    sensor_->start(*this);
  } else if (following_) {
    kLog.info("this build has no light sensor source; brightness follows the schedule alone");
  } else if (sensor_) {
    sensor_->stop();
    // A reading the source gave while it stopped must not linger.
    std::lock_guard lock(mutex_);
    moved |= rule_.clear();
    availability_ = AmbientAvailability::Off;
    kLog.info("no longer following the room's light; the sensor is released");
  }
  return moved;
}

bool AmbientLight::tick() {
  std::lock_guard lock(mutex_);
  return rule_.tick(clock_());
}

std::optional<AmbientLight::TimePoint> AmbientLight::due() const {
  std::lock_guard lock(mutex_);
  return rule_.due();
}

int AmbientLight::offset_points() const {
  std::lock_guard lock(mutex_);
  return rule_.offset_points();
}

AmbientStatus AmbientLight::status() const {
  std::lock_guard lock(mutex_);
  return {availability_, rule_.lux(), rule_.offset_points()};
}

void AmbientLight::light(double lux) {
  bool moved = false;
  bool arrived = false;
  {
    std::lock_guard lock(mutex_);
    // Drops a reading that arrives after following was switched off, which would otherwise mark
    // the sensor as available again.
    if (!setting_.enabled) return;
    // True only on the change to Available, so the log gets one line per arrival and not one per
    // reading.
    arrived = availability_ != AmbientAvailability::Available;
    availability_ = AmbientAvailability::Available;
    moved = rule_.observe(lux, clock_());
  }
  if (arrived) kLog.info("the light sensor reads {} lx", lux);
  // Called after mutex_ is released, so the callback can read status or offset_points without
  // blocking on it.
  if (moved) changed();
}

void AmbientLight::unavailable(AmbientAvailability why, const std::string& detail) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    // A repeated report of the same reason ends here, without another log line or callback.
    if (!setting_.enabled || availability_ == why) return;
    availability_ = why;
    // The old reading no longer holds, so the rule is cleared; the callback runs only if that
    // changed something.
    moved = rule_.clear();
  }
  kLog.info("no light readings ({}); brightness follows the schedule alone", detail);
  if (moved) changed();
}

}  // namespace ambrelle
