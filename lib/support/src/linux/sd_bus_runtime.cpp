// Threading model: see support/linux/sd_bus_runtime.hpp.

#include "support/linux/sd_bus_runtime.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/log.hpp"

namespace ambrelle::sd_bus_runtime {
namespace {

constexpr log::Target kLog{"ambrelle_lib::sd_bus"};

// Where sd-bus looks when DBUS_SYSTEM_BUS_ADDRESS is not set.
constexpr const char* kSystemBusSocket = "/run/dbus/system_bus_socket";

template <typename Call>
void bind(void* library, const char* name, Call& slot, std::string& missing) {
  slot = reinterpret_cast<Call>(dlsym(library, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

struct Loaded {
  Api api;
  std::string why;  // empty when loaded
};

Loaded load_once() {
  Loaded loaded;
  // Never closed: the calls stay for the process's life.
  void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    loaded.why = error != nullptr ? error : "libsystemd is missing";
    return loaded;
  }
  Api& a = loaded.api;
  std::string missing;
  bind(library, "sd_bus_open_system", a.open_system, missing);
  bind(library, "sd_bus_flush_close_unref", a.flush_close_unref, missing);
  bind(library, "sd_bus_is_open", a.is_open, missing);
  bind(library, "sd_bus_set_method_call_timeout", a.set_method_call_timeout, missing);
  bind(library, "sd_bus_call_method", a.call_method, missing);
  bind(library, "sd_bus_match_signal", a.match_signal, missing);
  bind(library, "sd_bus_process", a.process, missing);
  bind(library, "sd_bus_get_fd", a.get_fd, missing);
  bind(library, "sd_bus_get_events", a.get_events, missing);
  bind(library, "sd_bus_message_read", a.message_read, missing);
  bind(library, "sd_bus_error_free", a.error_free, missing);
  bind(library, "sd_bus_error_is_set", a.error_is_set, missing);
  bind(library, "sd_bus_error_has_name", a.error_has_name, missing);
  if (!missing.empty())
    loaded.why = "libsystemd has no " + missing;
  else
    kLog.debug("loaded libsystemd");
  return loaded;
}

}  // namespace

const Api* load(std::string& why) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  struct stat info {};
  if ((address == nullptr || *address == '\0') && ::stat(kSystemBusSocket, &info) != 0) {
    // What connecting would have said.
    why = std::strerror(errno);
    return nullptr;
  }
  static const Loaded loaded = load_once();
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace ambrelle::sd_bus_runtime
