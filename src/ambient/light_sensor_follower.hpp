#pragma once
// Following a WinRT light sensor (Windows.Devices.Sensors.LightSensor), in
// the order the platform wants, behind a seam of the calls it makes, so that
// the order and the error paths are tested without the platform:
//
//   initialize          the thread joins the multithreaded apartment
//   activate            the LightSensor class's statics
//   default_sensor      GetDefault(): none means the machine has no sensor
//   report interval     at least the sensor's minimum, kReportInterval
//                       otherwise: the sensor pushes readings no more often
//   current_lux         GetCurrentReading(): the level to start from
//   subscribe           ReadingChanged: every later reading, by event
//   ... the thread sleeps until stop(), with no timer ...
//   unsubscribe         ReadingChanged removed, the interval given back
//   uninitialize        every interface released, the apartment left
//
// Threading: start() and stop() on the engine thread; the calls above on
// the follower's thread "lumo-ambient"; readings come from a system pool
// thread, even before subscribe() returns and after unsubscribe() has
// (WinRT promises no more), so they pass a gate that stop() closes first:
// nothing is reported once stop() has returned.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "state/ambient_light.hpp"
#include "support/result.hpp"

namespace ambrelle {

class LightSensorCalls {
 public:
  virtual ~LightSensorCalls() = default;
  virtual Status initialize() = 0;
  virtual Status activate() = 0;
  // Whether the machine has a light sensor.
  virtual Result<bool> default_sensor() = 0;
  virtual Result<std::uint32_t> minimum_report_interval_ms() = 0;
  virtual Status set_report_interval_ms(std::uint32_t interval) = 0;
  // Nothing when the sensor has no reading yet.
  virtual std::optional<double> current_lux() = 0;
  virtual Status subscribe(std::function<void(double lux)> on_lux) = 0;
  virtual void unsubscribe() = 0;
  virtual void uninitialize() = 0;
};

using LightSensorCallsFactory = std::function<std::unique_ptr<LightSensorCalls>()>;

// The sensor readings ask for; a faster minimum is not used.
inline constexpr std::chrono::milliseconds kLightReportInterval{1000};

// A source that follows the light sensor through `calls`, one set per start.
std::unique_ptr<AmbientSensor> follow_light_sensor(LightSensorCallsFactory calls);

}  // namespace ambrelle
