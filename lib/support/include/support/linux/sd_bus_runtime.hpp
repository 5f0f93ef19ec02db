#pragma once
// libsystemd's bus calls, loaded when the system bus is first wanted rather
// than linked, so that a machine without a system bus (a container, a bare
// session) maps neither libsystemd nor the compression and crypto libraries
// it brings with it. The laptop panels' logind calls, the location service's
// and the tray icon's go through here.
//
// Threading: load() may be called from any thread; the calls it returns are
// fixed from then on. sd-bus connections still belong to one thread each.

#include <string>

#include <systemd/sd-bus.h>

namespace ambrelle::sd_bus_runtime {

// The calls we make, bound from libsystemd.
struct Api {
  // Connections.
  decltype(&::sd_bus_open_system) open_system = nullptr;
  decltype(&::sd_bus_open_user) open_user = nullptr;
  decltype(&::sd_bus_flush_close_unref) flush_close_unref = nullptr;
  decltype(&::sd_bus_is_open) is_open = nullptr;
  decltype(&::sd_bus_get_unique_name) get_unique_name = nullptr;
  decltype(&::sd_bus_request_name) request_name = nullptr;
  decltype(&::sd_bus_set_method_call_timeout) set_method_call_timeout = nullptr;
  // Waiting and dispatching, on the connection's thread.
  decltype(&::sd_bus_get_fd) get_fd = nullptr;
  decltype(&::sd_bus_get_events) get_events = nullptr;
  decltype(&::sd_bus_get_timeout) get_timeout = nullptr;
  decltype(&::sd_bus_process) process = nullptr;
  decltype(&::sd_bus_wait) wait = nullptr;
  decltype(&::sd_bus_flush) flush = nullptr;
  // Calls and their answers.
  decltype(&::sd_bus_call_method) call_method = nullptr;
  decltype(&::sd_bus_call_method_async) call_method_async = nullptr;
  decltype(&::sd_bus_get_property) get_property = nullptr;
  decltype(&::sd_bus_set_property) set_property = nullptr;
  decltype(&::sd_bus_message_new_method_call) message_new_method_call = nullptr;
  decltype(&::sd_bus_call) call = nullptr;
  decltype(&::sd_bus_message_unref) message_unref = nullptr;
  decltype(&::sd_bus_message_read) message_read = nullptr;
  decltype(&::sd_bus_message_read_basic) message_read_basic = nullptr;
  decltype(&::sd_bus_message_enter_container) message_enter_container = nullptr;
  decltype(&::sd_bus_message_exit_container) message_exit_container = nullptr;
  decltype(&::sd_bus_message_skip) message_skip = nullptr;
  decltype(&::sd_bus_message_peek_type) message_peek_type = nullptr;
  decltype(&::sd_bus_message_get_sender) message_get_sender = nullptr;
  decltype(&::sd_bus_message_get_bus) message_get_bus = nullptr;
  decltype(&::sd_bus_message_is_method_error) message_is_method_error = nullptr;
  decltype(&::sd_bus_message_get_error) message_get_error = nullptr;
  // Building messages.
  decltype(&::sd_bus_message_append) message_append = nullptr;
  decltype(&::sd_bus_message_append_basic) message_append_basic = nullptr;
  decltype(&::sd_bus_message_append_array) message_append_array = nullptr;
  decltype(&::sd_bus_message_open_container) message_open_container = nullptr;
  decltype(&::sd_bus_message_close_container) message_close_container = nullptr;
  // Serving objects and hearing signals.
  decltype(&::sd_bus_add_object_vtable) add_object_vtable = nullptr;
  decltype(&::sd_bus_reply_method_return) reply_method_return = nullptr;
  decltype(&::sd_bus_reply_method_errorf) reply_method_errorf = nullptr;
  decltype(&::sd_bus_emit_signal) emit_signal = nullptr;
  decltype(&::sd_bus_emit_properties_changed_strv) emit_properties_changed_strv = nullptr;
  decltype(&::sd_bus_match_signal) match_signal = nullptr;
  decltype(&::sd_bus_slot_unref) slot_unref = nullptr;
  // Errors.
  decltype(&::sd_bus_error_free) error_free = nullptr;
  decltype(&::sd_bus_error_is_set) error_is_set = nullptr;
  decltype(&::sd_bus_error_has_name) error_has_name = nullptr;
  decltype(&::sd_bus_error_set_const) error_set_const = nullptr;
  // Hearing a signal only for the arguments asked for (a match rule's argN),
  // where match_signal would wake its thread for every one of its kind.
  decltype(&::sd_bus_add_match) add_match = nullptr;
};

// The calls, or nullptr with the reason in `why`: there is no system bus to
// talk to (DBUS_SYSTEM_BUS_ADDRESS unset and no socket at the usual place;
// asked again at every call), or libsystemd or one of its calls is missing
// (the first attempt decides for the whole process).
const Api* load(std::string& why);

// The calls whatever bus is wanted (the session bus's is found by sd-bus
// itself), or nullptr with the reason: libsystemd or one of its calls is
// missing.
const Api* load_library(std::string& why);

}  // namespace ambrelle::sd_bus_runtime
