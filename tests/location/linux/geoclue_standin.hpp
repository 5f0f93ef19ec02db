#pragma once
// GeoClue2 played on a private message bus of its own
// (testing/private_bus.hpp), for the real location query to talk to; the
// stand-in speaks sd-bus, an implementation other than the program's own. Set DBUS_SYSTEM_BUS_ADDRESS to address() for the code under
// test. The stand-in serves the Manager's GetClient, one Client (DesktopId,
// RequestedAccuracyLevel, Start, Stop, LocationUpdated) and one Location
// (Latitude, Longitude); how it answers is set by the test.
//
// Threading: the bus is served on a thread of the stand-in's; the test
// thread sets the behaviour and reads what was seen, both under mutex_.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "testing/private_bus.hpp"

namespace ambrelle::testing {

class GeoClueStandin {
 public:
  enum class Start {
    Locates,      // answers, then sends LocationUpdated with the place
    Refuses,      // AccessDenied, as when GeoClue's agent says no
    StaysSilent,  // answers, and never sends a location
  };
  struct Seen {
    std::string desktop_id;
    std::uint32_t accuracy = 0;
    bool desktop_id_before_start = false;
    int starts = 0;
    int stops = 0;
  };

  // Starts the bus; serves GeoClue on it when `serve`, else the bus has no
  // GeoClue at all.
  explicit GeoClueStandin(bool serve = true);
  ~GeoClueStandin();
  GeoClueStandin(const GeoClueStandin&) = delete;
  GeoClueStandin& operator=(const GeoClueStandin&) = delete;

  const std::string& address() const { return daemon_.address(); }
  void on_start(Start start);
  void place(double latitude, double longitude);
  // GetClient is taken and never answered.
  void hang_get_client();
  Seen seen() const;

 private:
  static int get_client(sd_bus_message* message, void* self, sd_bus_error* error);
  static int start(sd_bus_message* message, void* self, sd_bus_error* error);
  static int stop(sd_bus_message* message, void* self, sd_bus_error* error);
  static int get_property(sd_bus* bus, const char* path, const char* interface,
                          const char* property, sd_bus_message* reply, void* self,
                          sd_bus_error* error);
  static int set_property(sd_bus* bus, const char* path, const char* interface,
                          const char* property, sd_bus_message* value, void* self,
                          sd_bus_error* error);
  void serve();

  PrivateBus daemon_;
  sd_bus* bus_ = nullptr;  // the serving thread's once it runs
  std::thread thread_;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  Start start_ = Start::Locates;  // guarded by mutex_
  bool hang_ = false;             // guarded by mutex_
  double latitude_ = 59.91;       // guarded by mutex_
  double longitude_ = 10.75;      // guarded by mutex_
  Seen seen_;                     // guarded by mutex_
};

}  // namespace ambrelle::testing
