#pragma once
// The room's light as the program knows it: a light sensor's source
// (AmbientSensor, one per platform) pushes readings into AmbientLight, which
// runs the ambient rule (engine/ambient.hpp) and tells the engine only when
// the brightness offset that results changes.
//
// Threading model:
// - The engine thread calls follow(), tick() and due(); follow() starts and
//   stops the source, so only that thread ever does (and the destructor).
// - The source calls light() and unavailable() from a thread of its own,
//   between its start() and the return of its stop().
// - Commands and the snapshot call status() and offset_points() from any
//   thread.
// - mutex_ guards the rule and the status and is a leaf: nothing else is
//   locked, no source is started or stopped and no callback runs while it is
//   held. The change callback runs under callback_mutex_ alone, so that once
//   set_on_change() has returned, an old callback no longer runs.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/settings.hpp"
#include "engine/ambient.hpp"

namespace ambrelle {

// Whether readings come, and when they do not, why (the document names the
// reason in the user's language; the detail goes to the log).
enum class AmbientAvailability {
  Off,         // the feature is off
  Waiting,     // on; no reading yet
  Available,   // readings come
  NoService,   // the sensor service is not running (or this build has no source)
  NoSensor,    // the machine has no light sensor
  VendorUnit,  // the sensor reports in its own units, not in lux
  Failed,      // the service or the platform failed; see the log
};

struct AmbientStatus {
  AmbientAvailability availability = AmbientAvailability::Off;
  std::optional<double> lux;
  int offset_points = 0;  // what the engine adds to scheduled brightness
  bool operator==(const AmbientStatus&) const = default;
};

// What a source reports, from its own thread.
class AmbientReadings {
 public:
  // A reading in lux (0 or more).
  virtual void light(double lux) = 0;
  // No readings, and why; `detail` is logged.
  virtual void unavailable(AmbientAvailability why, const std::string& detail) = 0;

 protected:
  ~AmbientReadings() = default;
};

// A platform's light sensor.
class AmbientSensor {
 public:
  virtual ~AmbientSensor() = default;
  // Starts following the sensor (claiming it where the platform asks for
  // that); reports go to `readings` until stop() returns. Not running.
  virtual void start(AmbientReadings& readings) = 0;
  // Stops following and releases the sensor; nothing is reported after it
  // returns. Idempotent.
  virtual void stop() = 0;
};

class AmbientLight final : private AmbientReadings {
 public:
  using TimePoint = AmbientRule::TimePoint;
  using Clock = std::function<TimePoint()>;

  // `sensor` may be null: a build without a source (the feature then shows
  // NoService). `clock` must share its time base with the engine's monotonic
  // clock (due() is compared with it); empty: the steady clock.
  explicit AmbientLight(std::unique_ptr<AmbientSensor> sensor, Clock clock = {});
  // Stops the source.
  ~AmbientLight();
  AmbientLight(const AmbientLight&) = delete;
  AmbientLight& operator=(const AmbientLight&) = delete;

  // Called from the source's thread each time the offset changes, with no
  // lock of ours held; keep it short (a wake-up).
  void set_on_change(std::function<void()> on_change);

  // Engine thread. Follows the setting: switching it on starts the source,
  // off stops it (releasing the sensor) and clears the offset; a changed
  // band or curve applies at once. True when the offset changed.
  bool follow(const AmbientLightSetting& setting);
  // Engine thread. A waiting change that has come due; true when the
  // offset changed.
  bool tick();
  // When a waiting change is due; nothing when none waits.
  std::optional<TimePoint> due() const;

  int offset_points() const;
  AmbientStatus status() const;

 private:
  void light(double lux) override;
  void unavailable(AmbientAvailability why, const std::string& detail) override;
  void changed();

  const std::unique_ptr<AmbientSensor> sensor_;
  const Clock clock_;
  bool following_ = false;  // engine thread: the setting was on when last followed

  mutable std::mutex mutex_;
  AmbientLightSetting setting_;                                  // guarded by mutex_
  AmbientRule rule_;                                             // guarded by mutex_
  AmbientAvailability availability_ = AmbientAvailability::Off;  // guarded by mutex_

  std::mutex callback_mutex_;
  std::function<void()> on_change_;  // guarded by callback_mutex_
};

// The names the snapshot gives availabilities ("available", "noSensor"…).
const char* ambient_availability_name(AmbientAvailability availability);

}  // namespace ambrelle
