// iio-sensor-proxy's light sensor on the system bus (net.hadess.SensorProxy),
// followed by "lumo-ambient":
//   connect      the system bus; matches for the proxy's NameOwnerChanged
//                and its PropertiesChanged
//   attach       when the proxy has an owner: HasAmbientLight, ClaimLight,
//                then LightLevelUnit and LightLevel
//   follow       PropertiesChanged brings LightLevel, LightLevelUnit and
//                HasAmbientLight; NameOwnerChanged says the proxy left
//                (no readings until it comes back, then attach again)
//   stop         ReleaseLight, then the connection closes (the proxy also
//                drops a claim with its claimer's connection)
// The thread sleeps on the connection and a wake-up fd; only a broken bus
// makes it wake on a timer (kRetry), never steady light. A "vendor" unit is
// the sensor's own scale, not lux: it cannot be laid on the lux curve, so it
// counts as unavailable (VendorUnit) for as long as the proxy says so.
//
// Threading: start() and stop() on the engine thread (AmbientLight's
// follow()); the bus connection and everything below belong to the
// "lumo-ambient" thread; stop() sets the stop flag, writes the fd and joins.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "ambient/ambient_sensor.hpp"
#include "dbus/connection.hpp"
#include "support/log.hpp"
#include "support/worker.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::ambient::platform_linux"};

constexpr const char* kService = "net.hadess.SensorProxy";
constexpr const char* kPath = "/net/hadess/SensorProxy";
constexpr const char* kInterface = "net.hadess.SensorProxy";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr std::chrono::seconds kRetry{60};
constexpr std::chrono::milliseconds kCallTimeout{5000};
constexpr std::chrono::milliseconds kReleaseTimeout{1000};

class IioSensorProxy final : public AmbientSensor {
 public:
  IioSensorProxy() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~IioSensorProxy() override {
    stop();
    if (wake_ >= 0) ::close(wake_);
  }
  IioSensorProxy(const IioSensorProxy&) = delete;
  IioSensorProxy& operator=(const IioSensorProxy&) = delete;

  void start(AmbientReadings& readings) override {
    stop();
    if (wake_ < 0) {
      readings.unavailable(AmbientAvailability::Failed,
                           fmt::format("no wake-up fd: {}", std::strerror(errno)));
      return;
    }
    std::uint64_t drained = 0;
    (void)!::read(wake_, &drained, sizeof drained);
    readings_ = &readings;
    worker_ = std::make_unique<Worker>();
    auto started = worker_->start(
        "lumo-ambient", [this](Worker::Context& context) { run(context); },
        [this] {
          const std::uint64_t one = 1;
          (void)!::write(wake_, &one, sizeof one);
        });
    if (!started) {
      worker_.reset();
      readings.unavailable(
          AmbientAvailability::Failed,
          fmt::format("could not start following the light sensor: {}", started.error()));
    }
  }

  void stop() override {
    if (worker_) worker_->stop();
    worker_.reset();
  }

 private:
  // The "lumo-ambient" thread.
  void run(Worker::Context& context) {
    while (!context.stopping()) {
      follow(context);
      bus_.reset();
      owner_.clear();
      claimed_ = false;
      if (context.stopping()) break;
      // The bus failed or could not be reached: try again later.
      if (!context.wait_for(kRetry)) break;
    }
  }

  void follow(Worker::Context& context) {
    auto bus = dbus::Connection::open_system(dbus::Connection::kOpenTimeout, wake_);
    if (!bus) {
      if (!context.stopping()) {
        report_unavailable(AmbientAvailability::NoService,
                           fmt::format("cannot reach the system bus: {}", bus.error()));
      }
      return;
    }
    bus_ = std::move(*bus);
    auto owners =
        bus_->add_match({.sender = kBus,
                         .path = "/org/freedesktop/DBus",
                         .interface = kBus,
                         .member = "NameOwnerChanged",
                         .arg0 = kService},
                        [this](const dbus::Message& signal) { on_owner_changed(signal); });
    auto changes = bus_->add_match({.path = kPath,
                                    .interface = kProperties,
                                    .member = "PropertiesChanged",
                                    .arg0 = kInterface},
                                   [this](const dbus::Message& signal) { on_changed(signal); });
    if (!owners || !changes) {
      report_unavailable(AmbientAvailability::Failed,
                         fmt::format("cannot listen to iio-sensor-proxy: {}",
                                     (!owners ? owners.error() : changes.error()).message));
      return;
    }
    attach_ = true;
    while (!context.stopping()) {
      if (attach_) {
        attach_ = false;
        attach();
      }
      if (auto processed = bus_->process(); !processed) {
        report_unavailable(AmbientAvailability::Failed,
                           fmt::format("the system bus failed: {}", processed.error()));
        return;
      }
      if (context.stopping() || attach_) continue;
      if (auto waited = bus_->wait(std::nullopt, wake_); !waited) {
        report_unavailable(AmbientAvailability::Failed,
                           fmt::format("could not wait for the system bus: {}", waited.error()));
        return;
      }
    }
    release();
  }

  // The proxy is (or may be) on the bus: learn its name, claim the light.
  void attach() {
    claimed_ = false;
    auto owner = call(kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner", {dbus::Value(kService)});
    std::string name;
    if (!owner || !owner->read(name)) {
      owner_.clear();
      report_unavailable(AmbientAvailability::NoService, "iio-sensor-proxy is not running");
      return;
    }
    owner_ = std::move(name);
    auto has = property("HasAmbientLight");
    const bool* present = has ? has->get<bool>() : nullptr;
    if (present == nullptr) {
      report_unavailable(AmbientAvailability::Failed, "iio-sensor-proxy gave no HasAmbientLight");
      return;
    }
    has_light_ = *present;
    if (!has_light_) {
      report_unavailable(AmbientAvailability::NoSensor, "iio-sensor-proxy has no light sensor");
      return;
    }
    if (auto claim = call(kService, kPath, kInterface, "ClaimLight"); !claim) {
      report_unavailable(
          AmbientAvailability::Failed,
          fmt::format("iio-sensor-proxy refused the light sensor: {}", claim.error().message));
      return;
    }
    claimed_ = true;
    auto unit = property("LightLevelUnit");
    const std::string* text = unit ? unit->get<std::string>() : nullptr;
    unit_ = text != nullptr ? *text : "";
    auto level = property("LightLevel");
    const double* lux = level ? level->get<double>() : nullptr;
    if (lux != nullptr) level_ = *lux;
    report();
  }

  // On the way out: the wake-up fd is drained so that the answer can be
  // awaited, briefly (the proxy also drops the claim with our connection).
  void release() {
    if (!claimed_ || owner_.empty() || !bus_) return;
    std::uint64_t drained = 0;
    (void)!::read(wake_, &drained, sizeof drained);
    auto released = bus_->call(
        dbus::Message::method_call(kService, kPath, kInterface, "ReleaseLight"), kReleaseTimeout);
    if (!released) kLog.debug("could not release the light sensor: {}", released.error().message);
    claimed_ = false;
  }

  void on_owner_changed(const dbus::Message& signal) {
    std::string name;
    std::string old_owner;
    std::string new_owner;
    if (!signal.read(name, old_owner, new_owner) || name != kService) return;
    if (new_owner.empty()) {
      owner_.clear();
      claimed_ = false;
      report_unavailable(AmbientAvailability::NoService, "iio-sensor-proxy left the bus");
    } else {
      attach_ = true;  // claimed again from the loop, not inside a handler
    }
  }

  void on_changed(const dbus::Message& signal) {
    if (owner_.empty() || signal.sender != owner_) return;  // only the proxy speaks for it
    std::string interface;
    dbus::Value changed(std::uint8_t{0});
    dbus::Value invalidated(std::uint8_t{0});
    if (!signal.read(interface, changed, invalidated) || interface != kInterface) return;
    if (changed.type() != "a{sv}") return;
    bool relevant = false;
    for (const auto& entry : changed.items()) {
      const auto& fields = entry.items();
      if (fields.size() != 2) continue;
      const std::string* key = fields[0].get<std::string>();
      const dbus::Value* value = fields[1].variant_value();
      if (key == nullptr || value == nullptr) continue;
      if (*key == "LightLevel") {
        if (const double* lux = value->get<double>()) {
          level_ = *lux;
          relevant = true;
        }
      } else if (*key == "LightLevelUnit") {
        if (const std::string* unit = value->get<std::string>()) {
          unit_ = *unit;
          relevant = true;
        }
      } else if (*key == "HasAmbientLight") {
        if (const bool* present = value->get<bool>()) {
          const bool appeared = *present && !has_light_;
          has_light_ = *present;
          if (appeared) {
            attach_ = true;
          } else if (!has_light_) {
            claimed_ = false;
            report_unavailable(AmbientAvailability::NoSensor,
                               "iio-sensor-proxy's light sensor went away");
          }
        }
      }
    }
    if (relevant && claimed_) report();
  }

  void report() {
    if (unit_ != "lux") {
      report_unavailable(AmbientAvailability::VendorUnit,
                         fmt::format("the light sensor reports in `{}`, not in lux", unit_));
      return;
    }
    if (!level_ || !std::isfinite(*level_) || *level_ < 0) {
      report_unavailable(AmbientAvailability::Failed, "the light sensor gave no usable level");
      return;
    }
    readings_->light(*level_);
  }

  void report_unavailable(AmbientAvailability why, const std::string& detail) {
    kLog.debug("{}", detail);
    readings_->unavailable(why, detail);
  }

  std::optional<dbus::Value> property(const char* name) {
    auto reply =
        call(kService, kPath, kProperties, "Get", {dbus::Value(kInterface), dbus::Value(name)});
    dbus::Value value(std::uint8_t{0});
    if (!reply || !reply->read(value) || value.variant_value() == nullptr) return std::nullopt;
    return *value.variant_value();
  }

  dbus::Reply call(const char* destination, const char* path, const char* interface,
                   const char* member, std::initializer_list<dbus::Value> arguments = {}) {
    return bus_->call(
        dbus::Message::method_call(destination, path, interface, member).append(arguments),
        kCallTimeout, wake_);
  }

  const int wake_;
  std::unique_ptr<Worker> worker_;  // engine thread
  AmbientReadings* readings_ = nullptr;
  // The rest belongs to "lumo-ambient".
  std::unique_ptr<dbus::Connection> bus_;
  std::string owner_;  // the proxy's unique name
  bool attach_ = false;
  bool claimed_ = false;
  bool has_light_ = false;
  std::string unit_;
  std::optional<double> level_;
};

}  // namespace

std::unique_ptr<AmbientSensor> platform_ambient_sensor() {
  return std::make_unique<IioSensorProxy>();
}

}  // namespace ambrelle
