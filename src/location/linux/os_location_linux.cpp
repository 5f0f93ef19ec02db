// GeoClue2 on the system bus behind os_geolocation_api(): the bus calls of
// one query, mapped onto the query's steps (os_location_query.cpp holds the
// order around them):
//   initialize         a wake-up fd
//   request_access     connect to the system bus; Manager.GetClient
//   access_status      the client's DesktopId and RequestedAccuracyLevel,
//                      a match for its LocationUpdated, then Start(): refused
//                      by GeoClue's agent is a declined access
//   create_geolocator, request_position
//                      nothing more: the started client is the position request
//   position           waits for LocationUpdated, reads the new Location's
//                      Latitude and Longitude
//   uninitialize       Stop(), unless stopped; closing the connection lets
//                      GeoClue drop the client in any case
//
// Threading: a GeoClueGeolocation and its bus connection live on one query
// thread; every wait it makes there (connecting, each call, the location)
// sleeps on the connection and a wake-up fd, so that cancel(), the only
// call from another thread, ends any wait at once (it sets a flag and
// writes the fd).

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "dbus/connection.hpp"
#include "location/os_location_query.hpp"

namespace ambrelle {
namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The program's desktop entry is app.ambrelle.desktop: GeoClue and its
// agent judge the request by it.
constexpr const char* kDesktopId = "app.ambrelle";
// GClueAccuracyLevel's City: enough for the times of the sun.
constexpr std::uint32_t kCityAccuracy = 4;
// GeolocationAccessStatus.Denied, for a start that GeoClue refused.
constexpr int kAccessDenied = 2;
// How long a started client may take for its first location. The caller
// stops waiting after OS_LOCATION_WAIT; this bounds the query thread, which
// keeps later queries away while it lives, and the sources GeoClue keeps
// running for us (Wi-Fi scans, GPS).
constexpr std::chrono::seconds kLocationPatience{60};

constexpr GeolocationPlatform kGeoClue{
    .log_target = "ambrelle_lib::location::platform_linux",
    .source = "GeoClue location service",
    .access_on_ui_thread = false,
    .initialize_failed = "could not prepare the geolocation query: {}",
    .request_access_failed = "GeoClue gave no client: {}",
    .access_incomplete = "GeoClue did not start the client: {}",
    // Not reached: the started client is already the position request.
    .create_failed = "GeoClue's client is gone: {}",
    .request_position_failed = "GeoClue's client is gone: {}",
    .no_position = "no position from GeoClue: {}",
};

std::string bus_error_text(const dbus::Error& error) {
  if (error.name == dbus::kErrorServiceUnknown || error.name == dbus::kErrorNameHasNoOwner) {
    return fmt::format("GeoClue is not on the system bus ({})", error.name);
  }
  if (error.message.empty()) return error.name;
  return fmt::format("{} ({})", error.message, error.name);
}

class GeoClueGeolocation final : public GeolocationApi {
 public:
  GeoClueGeolocation() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~GeoClueGeolocation() override {
    bus_.reset();
    if (wake_ >= 0) ::close(wake_);
  }
  GeoClueGeolocation(const GeoClueGeolocation&) = delete;
  GeoClueGeolocation& operator=(const GeoClueGeolocation&) = delete;

  Status initialize() override {
    if (wake_ < 0) return fail(fmt::format("no wake-up fd: {}", std::strerror(errno)));
    return {};
  }

  void uninitialize() override {
    if (started_ && !cancelled_.load()) {
      // GeoClue also drops the client with our connection; asking is polite.
      (void)call(client_, kClientInterface, "Stop");
    }
    bus_.reset();
  }

  Status request_access() override {
    auto bus = dbus::Connection::open_system(dbus::Connection::kOpenTimeout, wake_);
    if (!bus) {
      if (cancelled_.load()) return fail("the query was stopped");
      return fail(fmt::format("cannot reach the system bus: {}", bus.error()));
    }
    bus_ = std::move(*bus);
    auto reply = call(kManagerPath, kManagerInterface, "GetClient");
    if (!reply) return fail(reply.error());
    dbus::ObjectPath path;
    if (!reply->read(path)) return fail("its answer could not be read: not an object path");
    client_ = std::move(path.text);
    // Only GeoClue itself may tell where we are.
    geoclue_ = reply->sender;
    return {};
  }

  Result<int> access_status() override {
    if (auto set = set_property("DesktopId", dbus::Value(kDesktopId)); !set) {
      return fail(fmt::format("DesktopId: {}", set.error()));
    }
    if (auto set = set_property("RequestedAccuracyLevel", dbus::Value(kCityAccuracy)); !set) {
      return fail(fmt::format("RequestedAccuracyLevel: {}", set.error()));
    }
    // Before Start(): the first location may follow its answer at once.
    auto heard =
        bus_->add_match({.sender = geoclue_,
                         .path = client_,
                         .interface = kClientInterface,
                         .member = "LocationUpdated"},
                        [this](const dbus::Message& signal) { on_location_updated(signal); });
    if (!heard)
      return fail(fmt::format("cannot listen for LocationUpdated: {}", heard.error().message));
    dbus::Error refused;
    if (auto started = call(client_, kClientInterface, "Start", {}, &refused); !started) {
      if (refused.name == dbus::kErrorAccessDenied) {
        refusal_ = refused.message.empty() ? refused.name : refused.message;
        return kAccessDenied;
      }
      return fail(started.error());
    }
    started_ = true;
    return kGeolocationAccessAllowed;
  }

  std::string access_status_text(int /*status*/) const override {
    return fmt::format("GeoClue: {}", refusal_);
  }

  Status create_geolocator() override { return {}; }
  Status request_position() override { return {}; }

  Result<GeoPoint> position() override {
    if (auto heard = wait_for_location(); !heard) return fail(heard.error());
    GeoPoint point;
    if (auto read = read_degrees("Latitude", point.latitude); !read) return fail(read.error());
    if (auto read = read_degrees("Longitude", point.longitude); !read) return fail(read.error());
    return point;
  }

  void cancel() override {
    cancelled_.store(true);
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }

 private:
  void on_location_updated(const dbus::Message& signal) {
    dbus::ObjectPath old_path;
    dbus::ObjectPath new_path;
    if (signal.read(old_path, new_path) && new_path.text != "/")
      location_ = std::move(new_path.text);
  }

  Status set_property(const char* property, dbus::Value value) {
    auto reply = call(client_, kProperties, "Set",
                      {dbus::Value(kClientInterface), dbus::Value(property),
                       dbus::Value::variant(std::move(value))});
    if (!reply) return fail(reply.error());
    return {};
  }

  Status read_degrees(const char* property, double& degrees) {
    auto reply = call(location_, kProperties, "Get",
                      {dbus::Value(kLocationInterface), dbus::Value(property)});
    if (!reply) return fail(reply.error());
    dbus::Value value(std::uint8_t{0});
    const dbus::Value* inner = reply->read(value) ? value.variant_value() : nullptr;
    const double* number = inner != nullptr ? inner->get<double>() : nullptr;
    if (number == nullptr)
      return fail(fmt::format("its answer could not be read: {} is not a number", property));
    degrees = *number;
    return {};
  }

  // Calls `member` on GeoClue and waits for its answer, or a stop. The
  // failure's text; the error itself in `error` when GeoClue answered one.
  Result<dbus::Message> call(const std::string& path, const char* interface, const char* member,
                             std::initializer_list<dbus::Value> arguments = {},
                             dbus::Error* error = nullptr) {
    if (cancelled_.load()) return fail("the query was stopped");
    if (bus_ == nullptr) return fail("there is no connection to the system bus");
    auto reply =
        bus_->call(dbus::Message::method_call(kService, path, interface, member).append(arguments),
                   dbus::Connection::kCallTimeout, wake_);
    if (reply) return std::move(*reply);
    if (cancelled_.load()) return fail("the query was stopped");
    if (reply.error().name.empty()) {
      return fail(fmt::format("could not call {}: {}", member, reply.error().message));
    }
    if (error != nullptr) *error = reply.error();
    return fail(bus_error_text(reply.error()));
  }

  // Runs the connection until LocationUpdated names a location, a stop,
  // or the patience runs out.
  Status wait_for_location() {
    const auto deadline = dbus::Connection::Clock::now() + kLocationPatience;
    for (;;) {
      if (cancelled_.load()) return fail("the query was stopped");
      if (auto processed = bus_->process(); !processed) {
        return fail(fmt::format("the system bus failed: {}", processed.error()));
      }
      if (!location_.empty()) return {};
      if (dbus::Connection::Clock::now() >= deadline) {
        return fail(fmt::format("nothing came within {}s", kLocationPatience.count()));
      }
      if (auto waited = bus_->wait(deadline, wake_); !waited) {
        return fail(fmt::format("could not wait for the system bus: {}", waited.error()));
      }
    }
  }

  const int wake_;
  std::atomic<bool> cancelled_{false};
  // The rest belongs to the query thread.
  std::unique_ptr<dbus::Connection> bus_;
  std::string geoclue_;  // GeoClue's unique name on the bus
  std::string client_;
  bool started_ = false;
  std::string refusal_;
  std::string location_;  // the Location object LocationUpdated named
};

}  // namespace

GeolocationApiFactory os_geolocation_api() {
  return [] { return std::make_unique<GeoClueGeolocation>(); };
}

const GeolocationPlatform& os_geolocation_platform() {
  return kGeoClue;
}

}  // namespace ambrelle
