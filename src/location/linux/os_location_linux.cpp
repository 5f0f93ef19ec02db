// GeoClue2 on the system bus behind os_geolocation_api(): the bus calls of
// one query, mapped onto the query's steps (os_location_query.cpp holds the
// order around them):
//   initialize         libsystemd, loaded at run time, and a wake-up fd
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
// thread; every call it makes there is asynchronous and waited for in one
// loop over the connection and a wake-up fd, so that cancel(), the only call
// from another thread, ends any wait at once (it sets a flag and writes the
// fd).

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "location/os_location_query.hpp"
#include "support/linux/sd_bus_runtime.hpp"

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
constexpr std::uint64_t kLocationPatienceUsec = 60'000'000;

constexpr GeolocationPlatform kGeoClue{
    .log_target = "ambrelle_lib::location::platform_linux",
    .source = "GeoClue location service",
    .access_on_ui_thread = false,
    .initialize_failed = "could not load the D-Bus library for geolocation: {}",
    .request_access_failed = "GeoClue gave no client: {}",
    .access_incomplete = "GeoClue did not start the client: {}",
    // Not reached: the started client is already the position request.
    .create_failed = "GeoClue's client is gone: {}",
    .request_position_failed = "GeoClue's client is gone: {}",
    .no_position = "no position from GeoClue: {}",
};

std::string bus_error_text(const sd_bus_error& error) {
  const char* name = error.name != nullptr ? error.name : "?";
  const std::string_view message = error.message != nullptr ? error.message : "";
  if (std::strcmp(name, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0 ||
      std::strcmp(name, SD_BUS_ERROR_NAME_HAS_NO_OWNER) == 0) {
    return fmt::format("GeoClue is not on the system bus ({})", name);
  }
  if (message.empty()) return name;
  return fmt::format("{} ({})", message, name);
}

std::uint64_t monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The answer to one asynchronous call, filled in by its callback during
// process() on the query thread.
struct Answer {
  const sd_bus_runtime::Api* api = nullptr;
  // Reads a successful answer; a negative errno when it cannot.
  std::function<int(sd_bus_message*)> read;
  bool done = false;
  std::string error;          // empty when it succeeded
  std::string error_name;     // the D-Bus error's name, if it was one
  std::string error_message;  // and its message

  static int handle(sd_bus_message* message, void* data, sd_bus_error* /*unused*/) {
    auto* answer = static_cast<Answer*>(data);
    answer->done = true;
    if (answer->api->message_is_method_error(message, nullptr) > 0) {
      const sd_bus_error* error = answer->api->message_get_error(message);
      answer->error = bus_error_text(*error);
      answer->error_name = error->name != nullptr ? error->name : "";
      answer->error_message = error->message != nullptr ? error->message : "";
    } else if (answer->read) {
      if (const int r = answer->read(message); r < 0) {
        answer->error = fmt::format("its answer could not be read: {}", std::strerror(-r));
      }
    }
    return 0;
  }
};

class GeoClueGeolocation final : public GeolocationApi {
 public:
  GeoClueGeolocation() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~GeoClueGeolocation() override {
    close_bus();
    if (wake_ >= 0) ::close(wake_);
  }
  GeoClueGeolocation(const GeoClueGeolocation&) = delete;
  GeoClueGeolocation& operator=(const GeoClueGeolocation&) = delete;

  Status initialize() override {
    std::string why;
    api_ = sd_bus_runtime::load_library(why);
    if (api_ == nullptr) return fail(why);
    if (wake_ < 0) return fail(fmt::format("no wake-up fd: {}", std::strerror(errno)));
    return {};
  }

  void uninitialize() override {
    if (started_ && !cancelled_.load()) {
      // GeoClue also drops the client with our connection; asking is polite.
      (void)call(client_.c_str(), kClientInterface, "Stop", nullptr, "");
    }
    close_bus();
  }

  Status request_access() override {
    std::string why;
    if (sd_bus_runtime::load(why) == nullptr) {
      return fail(fmt::format("no system bus: {}", why));
    }
    if (const int r = api_->open_system(&bus_); r < 0) {
      bus_ = nullptr;
      return fail(fmt::format("cannot reach the system bus: {}", std::strerror(-r)));
    }
    return call(
        kManagerPath, kManagerInterface, "GetClient",
        [this](sd_bus_message* message) {
          const char* path = nullptr;
          const int r = api_->message_read(message, "o", &path);
          if (r < 0) return r;
          client_ = path;
          // Only GeoClue itself may tell where we are.
          const char* sender = api_->message_get_sender(message);
          geoclue_ = sender != nullptr ? sender : "";
          return 0;
        },
        "");
  }

  Result<int> access_status() override {
    if (auto set = call(client_.c_str(), kProperties, "Set", nullptr, "ssv", kClientInterface,
                        "DesktopId", "s", kDesktopId);
        !set) {
      return fail(fmt::format("DesktopId: {}", set.error()));
    }
    if (auto set = call(client_.c_str(), kProperties, "Set", nullptr, "ssv", kClientInterface,
                        "RequestedAccuracyLevel", "u", kCityAccuracy);
        !set) {
      return fail(fmt::format("RequestedAccuracyLevel: {}", set.error()));
    }
    // Before Start(): the first location may follow its answer at once.
    if (const int r = api_->match_signal(
            bus_, &match_, geoclue_.empty() ? nullptr : geoclue_.c_str(), client_.c_str(),
            kClientInterface, "LocationUpdated", &GeoClueGeolocation::on_location_updated, this);
        r < 0) {
      match_ = nullptr;
      return fail(fmt::format("cannot listen for LocationUpdated: {}", std::strerror(-r)));
    }
    Answer answer;
    if (auto started = call_into(&answer, client_.c_str(), kClientInterface, "Start", nullptr, "");
        !started) {
      if (answer.error_name == SD_BUS_ERROR_ACCESS_DENIED) {
        refusal_ = answer.error_message.empty() ? answer.error_name : answer.error_message;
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
    if (auto heard =
            pump([this] { return !location_.empty(); }, monotonic_usec() + kLocationPatienceUsec);
        !heard) {
      return fail(heard.error());
    }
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
  static int on_location_updated(sd_bus_message* message, void* data, sd_bus_error* /*unused*/) {
    auto* self = static_cast<GeoClueGeolocation*>(data);
    const char* old_path = nullptr;
    const char* new_path = nullptr;
    if (self->api_->message_read(message, "oo", &old_path, &new_path) >= 0 &&
        std::strcmp(new_path, "/") != 0) {
      self->location_ = new_path;
    }
    return 0;
  }

  Status read_degrees(const char* property, double& degrees) {
    return call(
        location_.c_str(), kProperties, "Get",
        [this, &degrees](sd_bus_message* message) {
          return api_->message_read(message, "v", "d", &degrees);
        },
        "ss", kLocationInterface, property);
  }

  // Calls `member` on GeoClue and waits for its answer, or a stop.
  template <typename... Args>
  Status call(const char* path, const char* interface, const char* member,
              std::function<int(sd_bus_message*)> read, const char* types, Args... args) {
    Answer answer;
    return call_into(&answer, path, interface, member, std::move(read), types, args...);
  }
  // The same, keeping the answer (its error's name) for the caller.
  template <typename... Args>
  Status call_into(Answer* answer, const char* path, const char* interface, const char* member,
                   std::function<int(sd_bus_message*)> read, const char* types, Args... args) {
    answer->api = api_;
    answer->read = std::move(read);
    sd_bus_slot* slot = nullptr;
    if (const int r = api_->call_method_async(bus_, &slot, kService, path, interface, member,
                                              &Answer::handle, answer, types, args...);
        r < 0) {
      return fail(fmt::format("could not call {}: {}", member, std::strerror(-r)));
    }
    auto waited = pump([answer] { return answer->done; });
    // An answer still to come goes nowhere.
    api_->slot_unref(slot);
    if (!waited) return waited;
    if (!answer->error.empty()) return fail(answer->error);
    return {};
  }

  // Runs the connection until `done`, a stop, or the monotonic `deadline`
  // (microseconds).
  Status pump(const std::function<bool()>& done, std::uint64_t deadline = UINT64_MAX) {
    for (;;) {
      if (cancelled_.load()) return fail("the query was stopped");
      const int r = api_->process(bus_, nullptr);
      if (r < 0) return fail(fmt::format("the system bus failed: {}", std::strerror(-r)));
      if (done()) return {};
      if (r > 0) continue;
      if (monotonic_usec() >= deadline) {
        return fail(fmt::format("nothing came within {}s", kLocationPatienceUsec / 1'000'000));
      }
      std::uint64_t until = UINT64_MAX;
      api_->get_timeout(bus_, &until);
      until = std::min(until, deadline);
      int timeout_ms = -1;
      if (until != UINT64_MAX) {
        const std::uint64_t now = monotonic_usec();
        timeout_ms =
            until <= now
                ? 0
                : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, INT_MAX));
      }
      const int events = api_->get_events(bus_);
      pollfd fds[2] = {{api_->get_fd(bus_), static_cast<short>(events < 0 ? 0 : events), 0},
                       {wake_, POLLIN, 0}};
      if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
        return fail(fmt::format("could not wait for the system bus: {}", std::strerror(errno)));
      }
    }
  }

  void close_bus() {
    if (match_ != nullptr) match_ = api_->slot_unref(match_);
    if (bus_ != nullptr) bus_ = api_->flush_close_unref(bus_);
  }

  const int wake_;
  std::atomic<bool> cancelled_{false};
  // The rest belongs to the query thread.
  const sd_bus_runtime::Api* api_ = nullptr;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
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
