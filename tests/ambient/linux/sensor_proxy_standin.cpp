// Threading model: see sensor_proxy_standin.hpp.

#include "sensor_proxy_standin.hpp"

#include <string_view>
#include <utility>

namespace ambrelle::testing {
namespace {

constexpr const char* kService = "net.hadess.SensorProxy";
constexpr const char* kPath = "/net/hadess/SensorProxy";
constexpr const char* kInterface = "net.hadess.SensorProxy";

}  // namespace

// Does the whole set-up on the caller's thread and starts the serving thread last. If a step
// fails, bus_ stays null and no thread runs, which serving() then reports as false.
SensorProxyStandin::SensorProxyStandin(bool serve) {
  if (!serve || address().empty()) return;
  // Static because sd-bus keeps using the table after registration, so it must outlive this
  // constructor.
  static const sd_bus_vtable proxy[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("HasAmbientLight", "b", &SensorProxyStandin::get_property, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("LightLevelUnit", "s", &SensorProxyStandin::get_property, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("LightLevel", "d", &SensorProxyStandin::get_property, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_METHOD("ClaimLight", "", "", &SensorProxyStandin::claim, 0),
      SD_BUS_METHOD("ReleaseLight", "", "", &SensorProxyStandin::release, 0),
      SD_BUS_VTABLE_END};
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address().c_str());
  // Makes sd_bus_start() say Hello to the bus daemon, without which the connection gets no unique
  // name and can't own kService.
  sd_bus_set_bus_client(bus, 1);
  // Requests that arrive once the name is taken wait in the connection until serve() processes
  // them, by when the object is registered. `this` comes back to the callbacks as their `self`.
  if (sd_bus_start(bus) < 0 || sd_bus_request_name(bus, kService, 0) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, proxy, this) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  bus_ = bus;
  thread_ = std::thread(&SensorProxyStandin::serve, this);
}

SensorProxyStandin::~SensorProxyStandin() {
  // The thread must be joined before the connection is closed, as it uses bus_ until its loop
  // ends. Actions still queued at that point may be dropped.
  ending_ = true;
  if (thread_.joinable()) thread_.join();
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

// Actions run in the order queued, on the serving thread, because an sd-bus connection must not be
// used from two threads at once. The caller doesn't wait for them, so tests must await the effect.
void SensorProxyStandin::later(std::function<void(sd_bus*)> action) {
  std::lock_guard lock(mutex_);
  actions_.push_back(std::move(action));
}

void SensorProxyStandin::light(double lux) {
  later([this, lux](sd_bus* bus) {
    {
      // The lock ends before the signal is emitted: sd-bus calls get_property() from within the
      // emit to fetch the value, and that takes mutex_ again.
      std::lock_guard lock(mutex_);
      level_ = lux;
    }
    sd_bus_emit_properties_changed(bus, kPath, kInterface, "LightLevel", nullptr);
  });
}

void SensorProxyStandin::unit(const std::string& unit) {
  later([this, unit](sd_bus* bus) {
    {
      std::lock_guard lock(mutex_);
      unit_ = unit;
    }
    sd_bus_emit_properties_changed(bus, kPath, kInterface, "LightLevelUnit", nullptr);
  });
}

void SensorProxyStandin::has_light(bool present) {
  later([this, present](sd_bus* bus) {
    {
      std::lock_guard lock(mutex_);
      has_light_ = present;
    }
    sd_bus_emit_properties_changed(bus, kPath, kInterface, "HasAmbientLight", nullptr);
  });
}

namespace {

// PropertiesChanged(net.hadess.SensorProxy, {LightLevel: <value>}, []) on `bus`.
template <typename T>
int emit_level(sd_bus* bus, const char* type, T value) {
  // Starts as null so that the unref at the end is harmless if the message can't be created. After
  // the first failure each later step is skipped and that error is returned.
  sd_bus_message* signal = nullptr;
  int r = sd_bus_message_new_signal(bus, &signal, kPath, "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged");
  if (r >= 0) r = sd_bus_message_append(signal, "s", kInterface);
  // The body is "sa{sv}as": the containers nest as array, entry, variant, and the three closes
  // below undo them in reverse.
  if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(signal, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(signal, "s", "LightLevel");
  if (r >= 0) r = sd_bus_message_open_container(signal, 'v', type);
  // sd-bus wants a pointer to the number for "d" but the character pointer itself for "s", hence
  // `&lux` in one caller and `text.c_str()` in the other.
  if (r >= 0) r = sd_bus_message_append_basic(signal, type[0], value);
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_message_append(signal, "as", 0);
  if (r >= 0) r = sd_bus_send(bus, signal, nullptr);
  sd_bus_message_unref(signal);
  return r;
}

}  // namespace

// Sends from the calling thread, at once and not through the queue, over a connection of its own.
// The signal looks the same but carries another sender name.
void SensorProxyStandin::impostor_light(double lux) {
  sd_bus* other = nullptr;
  sd_bus_new(&other);
  sd_bus_set_address(other, address().c_str());
  sd_bus_set_bus_client(other, 1);
  if (sd_bus_start(other) >= 0) emit_level(other, "d", &lux);
  // Flushing first gets the signal out before the connection goes away.
  sd_bus_flush_close_unref(other);
}

void SensorProxyStandin::light_as_text(const std::string& text) {
  // The text is captured by value, since the action runs after the caller has returned. level_ is
  // untouched, so reading the property still gives a number.
  later([text](sd_bus* bus) { emit_level(bus, "s", text.c_str()); });
}

void SensorProxyStandin::leave() {
  // Only the name goes; the connection, the object and the loop carry on. A level set meanwhile is
  // kept: after light(50) and come_back(), a client that reads LightLevel gets 50.
  later([](sd_bus* bus) { sd_bus_release_name(bus, kService); });
}

void SensorProxyStandin::come_back() {
  later([](sd_bus* bus) { sd_bus_request_name(bus, kService, 0); });
}

SensorProxyStandin::Seen SensorProxyStandin::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void SensorProxyStandin::serve() {
  while (!ending_) {
    std::vector<std::function<void(sd_bus*)>> actions;
    {
      std::lock_guard lock(mutex_);
      // Swapping empties the queue in one short lock and lets the actions run without it, as they
      // lock mutex_ themselves.
      actions.swap(actions_);
    }
    for (auto& action : actions) action(bus_);
    const int r = sd_bus_process(bus_, nullptr);
    // A positive result means something was handled and more may be waiting, so go round again
    // before sleeping. A negative one ends the thread.
    if (r > 0) continue;
    if (r < 0) break;
    // At most 20 ms (the unit is microseconds). Neither later() nor the destructor wakes this
    // wait, so it bounds how long an idle loop takes to notice them.
    sd_bus_wait(bus_, 20'000);
  }
}

int SensorProxyStandin::claim(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
  auto* proxy = static_cast<SensorProxyStandin*>(self);
  {
    std::lock_guard lock(proxy->mutex_);
    // Counts every call, repeated ones included, and doesn't check that claims and releases pair
    // up.
    ++proxy->seen_.claims;
  }
  return sd_bus_reply_method_return(message, "");
}

int SensorProxyStandin::release(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
  auto* proxy = static_cast<SensorProxyStandin*>(self);
  {
    std::lock_guard lock(proxy->mutex_);
    ++proxy->seen_.releases;
  }
  return sd_bus_reply_method_return(message, "");
}

// Serves clients' property reads as well as the values put into the change signals, so both come
// from the same fields.
int SensorProxyStandin::get_property(sd_bus* /*bus*/, const char* /*path*/,
                                     const char* /*interface*/, const char* property,
                                     sd_bus_message* reply, void* self, sd_bus_error* /*error*/) {
  auto* proxy = static_cast<SensorProxyStandin*>(self);
  std::lock_guard lock(proxy->mutex_);
  const std::string_view name = property;
  // sd-bus reads a "b" argument as an int, so the flag is passed as 1 or 0.
  if (name == "HasAmbientLight")
    return sd_bus_message_append(reply, "b", proxy->has_light_ ? 1 : 0);
  if (name == "LightLevelUnit") return sd_bus_message_append(reply, "s", proxy->unit_.c_str());
  // LightLevel is the one property of the table left here.
  return sd_bus_message_append(reply, "d", proxy->level_);
}

}  // namespace ambrelle::testing
