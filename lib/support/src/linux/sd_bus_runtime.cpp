// Threading model: see support/linux/sd_bus_runtime.hpp.

#include "support/linux/sd_bus_runtime.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/linux/shared_library.hpp"
#include "support/log.hpp"

namespace ambrelle::sd_bus_runtime {
namespace {

constexpr log::Target kLog{"ambrelle_lib::sd_bus"};

// Where sd-bus looks when DBUS_SYSTEM_BUS_ADDRESS is not set.
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";

struct Loaded {
  Api api;
  std::string why;  // empty when loaded
};

Loaded load_once() {
  Loaded loaded;
  SharedLibrary library;
  if (!library.open("libsystemd.so.0", loaded.why)) return loaded;
  Api& a = loaded.api;
  library.bind("sd_bus_open_system", a.open_system);
  library.bind("sd_bus_flush_close_unref", a.flush_close_unref);
  library.bind("sd_bus_is_open", a.is_open);
  library.bind("sd_bus_set_method_call_timeout", a.set_method_call_timeout);
  library.bind("sd_bus_call_method", a.call_method);
  library.bind("sd_bus_error_free", a.error_free);
  library.bind("sd_bus_error_is_set", a.error_is_set);
  library.bind("sd_bus_error_has_name", a.error_has_name);
  if (!library.missing().empty()) {
    // A reason left here makes load() refuse the whole table, so callers never get one with a
    // function missing.
    loaded.why = "libsystemd has no " + library.missing();
  } else {
    kLog.debug("loaded libsystemd");
  }
  return loaded;
}

}  // namespace

// Gives the function table, or null with the reason in why. The socket test comes first and runs
// on each call, so libsystemd is not loaded while there is no bus to reach, and a bus that appears
// later is noticed.
const Api* load(std::string& why) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  struct stat info {};
  // An address in the environment skips the socket test; an empty one counts as unset.
  if ((address == nullptr || *address == '\0') && ::stat(kSystemBusSocket, &info) != 0) {
    // What connecting would have said.
    why = std::strerror(errno);
    return nullptr;
  }
  // load_once() runs a single time, even when several threads arrive together. A failed load is
  // remembered and reported again, not retried.
  static const Loaded loaded = load_once();
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace ambrelle::sd_bus_runtime
