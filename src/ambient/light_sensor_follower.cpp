// Threading model and the order of the calls: see light_sensor_follower.hpp.

#include "ambient/light_sensor_follower.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "support/log.hpp"
#include "support/worker.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::ambient::platform_windows"};

// Where readings from any thread meet the receiver, until closed.
class Gate {
 public:
  explicit Gate(AmbientReadings& readings) : readings_(&readings) {}

  // The receiver is called with the mutex held, so close() waits for a report in progress and none
  // can begin after it. For the same reason a receiver must not call stop() from inside a report:
  // it would lock the mutex again.
  void light(double lux) {
    std::lock_guard lock(mutex_);
    if (readings_ == nullptr) return;
    // NaN, infinity and negative levels are reported as Failed, so light() hands on only finite
    // values from 0 up.
    if (!std::isfinite(lux) || lux < 0) {
      readings_->unavailable(AmbientAvailability::Failed, "the light sensor gave no usable level");
      return;
    }
    readings_->light(lux);
  }
  void unavailable(AmbientAvailability why, const std::string& detail) {
    kLog.debug("{}", detail);
    std::lock_guard lock(mutex_);
    if (readings_ != nullptr) readings_->unavailable(why, detail);
  }
  void close() {
    std::lock_guard lock(mutex_);
    readings_ = nullptr;
  }

 private:
  std::mutex mutex_;
  AmbientReadings* readings_;  // guarded by mutex_; null once closed
};

// Each start gets its own Gate and Worker. Late events from an earlier start still hold the old,
// closed gate and cannot reach the new receiver.
class LightSensorFollower final : public AmbientSensor {
 public:
  explicit LightSensorFollower(LightSensorCallsFactory factory) : factory_(std::move(factory)) {}
  ~LightSensorFollower() override { stop(); }
  LightSensorFollower(const LightSensorFollower&) = delete;
  LightSensorFollower& operator=(const LightSensorFollower&) = delete;

  void start(AmbientReadings& readings) override {
    stop();
    gate_ = std::make_shared<Gate>(readings);
    worker_ = std::make_unique<Worker>();
    // The thread gets its own share of the gate, because the member gate_ belongs to the engine
    // thread and stop() resets it.
    auto started = worker_->start(
        "lumo-ambient", [this, gate = gate_](Worker::Context& context) { run(context, gate); });
    if (!started) {
      worker_.reset();
      // Reported on the caller's thread, before start() returns.
      gate_->unavailable(
          AmbientAvailability::Failed,
          fmt::format("could not start following the light sensor: {}", started.error()));
    }
  }

  void stop() override {
    // Closed before the worker is stopped, so readings that arrive while the thread is still
    // unsubscribing are dropped. The null checks let stop() run twice or without a start.
    if (gate_) gate_->close();
    if (worker_) worker_->stop();
    worker_.reset();
    gate_.reset();
  }

 private:
  // Creates the platform calls on this thread and undoes them here too. A failed initialize()
  // returns without uninitialize(); once it has succeeded, every path ends there.
  void run(Worker::Context& context, const std::shared_ptr<Gate>& gate) {
    auto calls = factory_();
    if (auto joined = calls->initialize(); !joined) {
      gate->unavailable(AmbientAvailability::Failed,
                        fmt::format("could not prepare for the light sensor: {}", joined.error()));
      return;
    }
    if (follow(*calls, gate)) {
      // The body is empty because readings arrive through the subscribed callback; this thread
      // stays only to undo the subscription afterwards.
      while (context.wait()) {
      }
      calls->unsubscribe();
      (void)calls->set_report_interval_ms(0);  // the sensor's own default again
    }
    calls->uninitialize();
  }

  // True once subscribed.
  static bool follow(LightSensorCalls& calls, const std::shared_ptr<Gate>& gate) {
    // A failed activation counts as NoSensor, whereas a failed query for the default sensor below
    // counts as Failed.
    if (auto activated = calls.activate(); !activated) {
      gate->unavailable(AmbientAvailability::NoSensor,
                        fmt::format("Windows offers no light sensor: {}", activated.error()));
      return false;
    }
    auto present = calls.default_sensor();
    if (!present) {
      gate->unavailable(AmbientAvailability::Failed,
                        fmt::format("could not ask for the light sensor: {}", present.error()));
      return false;
    }
    if (!*present) {
      gate->unavailable(AmbientAvailability::NoSensor, "this computer has no light sensor");
      return false;
    }
    const auto minimum = calls.minimum_report_interval_ms();
    // The larger of the two wins: a minimum of 250 ms gives 1000, one of 2000 ms gives 2000, and
    // an unreadable minimum counts as 0 and gives 1000.
    const auto interval = std::max<std::uint32_t>(
        minimum ? *minimum : 0, static_cast<std::uint32_t>(kLightReportInterval.count()));
    // Not fatal: readings are still followed, at whatever interval the sensor has.
    if (auto set = calls.set_report_interval_ms(interval); !set) {
      kLog.debug("the light sensor keeps its own report interval: {}", set.error());
    }
    // Reported before subscribing, so that this older level cannot overwrite a newer one delivered
    // by an event.
    if (auto lux = calls.current_lux()) gate->light(*lux);
    // Captures the gate by value: an event may still come after stop() has dropped gate_, and must
    // then find a live, closed gate.
    auto subscribed = calls.subscribe([gate](double lux) { gate->light(lux); });
    if (!subscribed) {
      gate->unavailable(AmbientAvailability::Failed,
                        fmt::format("could not follow the light sensor: {}", subscribed.error()));
      return false;
    }
    return true;
  }

  // Called on the follower's thread, once per start, so whatever it captures must be usable from
  // there.
  const LightSensorCallsFactory factory_;
  std::shared_ptr<Gate> gate_;      // engine thread
  std::unique_ptr<Worker> worker_;  // engine thread
};

}  // namespace

// Touches no sensor yet; the factory first runs after start().
std::unique_ptr<AmbientSensor> follow_light_sensor(LightSensorCallsFactory calls) {
  return std::make_unique<LightSensorFollower>(std::move(calls));
}

}  // namespace ambrelle
