#pragma once
// iio-sensor-proxy (net.hadess.SensorProxy) played on a private message bus
// of its own (testing/private_bus.hpp), for the real light source to talk
// to; the stand-in speaks sd-bus, an implementation other than the
// program's own. Set DBUS_SYSTEM_BUS_ADDRESS to address() for the code under
// test. It serves HasAmbientLight, LightLevelUnit and LightLevel, ClaimLight
// and ReleaseLight, and announces changes with PropertiesChanged; the test
// scripts the light and can make the service leave the bus and come back.
//
// Threading: the bus is served on a thread of the stand-in's; the test
// thread queues its scripted changes (run on that thread) and reads what was
// seen, both under mutex_.

#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/private_bus.hpp"

namespace ambrelle::testing {

class SensorProxyStandin {
 public:
  struct Seen {
    int claims = 0;
    int releases = 0;
  };

  // Starts the bus; serves the proxy on it when `serve`.
  explicit SensorProxyStandin(bool serve = true);
  ~SensorProxyStandin();
  SensorProxyStandin(const SensorProxyStandin&) = delete;
  SensorProxyStandin& operator=(const SensorProxyStandin&) = delete;

  const std::string& address() const { return daemon_.address(); }
  bool serving() const { return bus_ != nullptr; }

  // Each changes the property and announces it.
  void light(double lux);
  void unit(const std::string& unit);
  void has_light(bool present);
  // A PropertiesChanged that is not to be believed: LightLevel from another
  // connection on the bus, or from the proxy as a text.
  void impostor_light(double lux);
  void light_as_text(const std::string& text);
  // Gives up the service's name, as a proxy that stops; takes it again.
  void leave();
  void come_back();
  Seen seen() const;

 private:
  static int claim(sd_bus_message* message, void* self, sd_bus_error* error);
  static int release(sd_bus_message* message, void* self, sd_bus_error* error);
  static int get_property(sd_bus* bus, const char* path, const char* interface,
                          const char* property, sd_bus_message* reply, void* self,
                          sd_bus_error* error);
  void later(std::function<void(sd_bus*)> action);
  void serve();

  PrivateBus daemon_;
  sd_bus* bus_ = nullptr;  // the serving thread's once it runs
  std::thread thread_;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  std::vector<std::function<void(sd_bus*)>> actions_;  // guarded by mutex_
  bool has_light_ = true;                              // guarded by mutex_
  std::string unit_ = "lux";                           // guarded by mutex_
  double level_ = 200.0;                               // guarded by mutex_
  Seen seen_;                                          // guarded by mutex_
};

}  // namespace ambrelle::testing
