// Threading model: see geoclue_standin.hpp.

#include "geoclue_standin.hpp"


#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ambrelle::testing {
namespace {

constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kLocationPath = "/org/freedesktop/GeoClue2/Location/1";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";

}  // namespace

// Leaves bus_ null and thread_ unstarted when there is nothing to serve or a checked step fails.
// The destructor copes with both, and the private bus then simply has no GeoClue on it.
GeoClueStandin::GeoClueStandin(bool serve) {
  if (!serve || address().empty()) return;

  // Static because sd-bus keeps a pointer to the table and does not copy it. The object itself
  // travels as userdata, and the property offsets of 0 hand it to the callbacks unshifted.
  static const sd_bus_vtable manager[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetClient", "", "o", &GeoClueStandin::get_client, 0),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable client[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_WRITABLE_PROPERTY("DesktopId", "s", &GeoClueStandin::get_property,
                               &GeoClueStandin::set_property, 0, 0),
      SD_BUS_WRITABLE_PROPERTY("RequestedAccuracyLevel", "u", &GeoClueStandin::get_property,
                               &GeoClueStandin::set_property, 0, 0),
      SD_BUS_METHOD("Start", "", "", &GeoClueStandin::start, 0),
      SD_BUS_METHOD("Stop", "", "", &GeoClueStandin::stop, 0),
      SD_BUS_SIGNAL("LocationUpdated", "oo", 0),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable location[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Latitude", "d", &GeoClueStandin::get_property, 0, 0),
      SD_BUS_PROPERTY("Longitude", "d", &GeoClueStandin::get_property, 0, 0), SD_BUS_VTABLE_END};
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address().c_str());
  sd_bus_set_bus_client(bus, 1);
  // The name can be taken before the objects exist because calls are dispatched by sd_bus_process,
  // and serve() has not started yet.
  if (sd_bus_start(bus) < 0 || sd_bus_request_name(bus, "org.freedesktop.GeoClue2", 0) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kManagerPath, "org.freedesktop.GeoClue2.Manager",
                               manager, this) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kClientPath, kClientInterface, client, this) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kLocationPath, "org.freedesktop.GeoClue2.Location",
                               location, this) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  // Set before the thread starts, since serve() reads it without a lock; from here the connection
  // is the thread's until the join.
  bus_ = bus;
  thread_ = std::thread(&GeoClueStandin::serve, this);
}

GeoClueStandin::~GeoClueStandin() {
  // Flag, join, release, in this order: the thread uses bus_ until it ends. It may sit in
  // sd_bus_wait, so the join can take about 50 ms.
  ending_ = true;
  if (thread_.joinable()) thread_.join();
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

void GeoClueStandin::on_start(Start start) {
  std::lock_guard lock(mutex_);
  start_ = start;
}

void GeoClueStandin::place(double latitude, double longitude) {
  std::lock_guard lock(mutex_);
  latitude_ = latitude;
  longitude_ = longitude;
}

void GeoClueStandin::hang_get_client() {
  std::lock_guard lock(mutex_);
  hang_ = true;
}

GeoClueStandin::Seen GeoClueStandin::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void GeoClueStandin::serve() {
  while (!ending_) {
    const int r = sd_bus_process(bus_, nullptr);
    // Positive means something was handled and more may be queued, so go straight back; waiting is
    // for an idle bus. The 50,000 microseconds bound how late ending_ is noticed.
    if (r > 0) continue;
    if (r < 0) break;
    sd_bus_wait(bus_, 50'000);
  }
}

int GeoClueStandin::get_client(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
  auto* geoclue = static_cast<GeoClueStandin*>(self);
  {
    std::lock_guard lock(geoclue->mutex_);
    // No answer at all: the caller waits until it gives up.
    if (geoclue->hang_) return 1;
  }
  return sd_bus_reply_method_return(message, "o", kClientPath);
}

int GeoClueStandin::start(sd_bus_message* message, void* self, sd_bus_error* error) {
  auto* geoclue = static_cast<GeoClueStandin*>(self);
  Start start;
  {
    std::lock_guard lock(geoclue->mutex_);
    // Counted before the refusal, so a refused Start shows in seen() too. desktop_id_before_start
    // is rewritten at each call and tells of the latest.
    ++geoclue->seen_.starts;
    geoclue->seen_.desktop_id_before_start = !geoclue->seen_.desktop_id.empty();
    start = geoclue->start_;
  }
  if (start == Start::Refuses) {
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                            "'app.ambrelle' disallowed, no agent or not allowed by the user");
  }
  // The reply goes out before the signal, so the client sees Start succeed and then the location.
  // The first path of LocationUpdated, the old location, is / for none; the second is where
  // Latitude and Longitude are read.
  if (const int r = sd_bus_reply_method_return(message, ""); r < 0) return r;
  if (start == Start::Locates) {
    return sd_bus_emit_signal(sd_bus_message_get_bus(message), kClientPath, kClientInterface,
                              "LocationUpdated", "oo", "/", kLocationPath);
  }
  return 1;
}

int GeoClueStandin::stop(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
  auto* geoclue = static_cast<GeoClueStandin*>(self);
  {
    std::lock_guard lock(geoclue->mutex_);
    ++geoclue->seen_.stops;
  }
  return sd_bus_reply_method_return(message, "");
}

// Serves both the Client and the Location object. A name that is not matched falls through to the
// accuracy as a u, so a property added to a table needs a branch here.
int GeoClueStandin::get_property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                 const char* property, sd_bus_message* reply, void* self,
                                 sd_bus_error* /*error*/) {
  auto* geoclue = static_cast<GeoClueStandin*>(self);
  std::lock_guard lock(geoclue->mutex_);
  const std::string_view name = property;
  if (name == "Latitude") return sd_bus_message_append(reply, "d", geoclue->latitude_);
  if (name == "Longitude") return sd_bus_message_append(reply, "d", geoclue->longitude_);
  if (name == "DesktopId")
    return sd_bus_message_append(reply, "s", geoclue->seen_.desktop_id.c_str());
  return sd_bus_message_append(reply, "u", geoclue->seen_.accuracy);
}

int GeoClueStandin::set_property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                 const char* property, sd_bus_message* value, void* self,
                                 sd_bus_error* /*error*/) {
  auto* geoclue = static_cast<GeoClueStandin*>(self);
  std::lock_guard lock(geoclue->mutex_);
  if (std::string_view(property) == "DesktopId") {
    const char* id = nullptr;
    if (const int r = sd_bus_message_read(value, "s", &id); r < 0) return r;
    // id points into the message, so the string is copied while the message is alive.
    geoclue->seen_.desktop_id = id;
    return 1;
  }
  return sd_bus_message_read(value, "u", &geoclue->seen_.accuracy);
}

}  // namespace ambrelle::testing
