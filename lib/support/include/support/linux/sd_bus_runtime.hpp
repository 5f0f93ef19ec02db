#pragma once
// libsystemd's bus calls, loaded when the system bus is first wanted rather
// than linked, so that a machine without a system bus (a container, a bare
// session) maps neither libsystemd nor the compression and crypto libraries
// it brings with it. The laptop panels' logind calls go through here.
//
// Threading: load() may be called from any thread; the calls it returns are
// fixed from then on. sd-bus connections still belong to one thread each.

#include <string>

#include <systemd/sd-bus.h>

namespace ambrelle::sd_bus_runtime {

// The calls we make, bound from libsystemd.
struct Api {
  decltype(&::sd_bus_open_system) open_system = nullptr;
  decltype(&::sd_bus_flush_close_unref) flush_close_unref = nullptr;
  decltype(&::sd_bus_is_open) is_open = nullptr;
  decltype(&::sd_bus_set_method_call_timeout) set_method_call_timeout = nullptr;
  decltype(&::sd_bus_call_method) call_method = nullptr;
  decltype(&::sd_bus_error_free) error_free = nullptr;
  decltype(&::sd_bus_error_is_set) error_is_set = nullptr;
  decltype(&::sd_bus_error_has_name) error_has_name = nullptr;
};

// The calls, or nullptr with the reason in `why`: there is no system bus to
// talk to (DBUS_SYSTEM_BUS_ADDRESS unset and no socket at the usual place;
// asked again at every call), or libsystemd or one of its calls is missing
// (the first attempt decides for the whole process).
const Api* load(std::string& why);

}  // namespace ambrelle::sd_bus_runtime
