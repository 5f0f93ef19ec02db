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

// Outcome of the single load attempt. The empty why is the success mark, so api may be handed out
// only when why is empty; after a failure its table can be partly filled.
struct Loaded {
  Api api;
  std::string why;  // empty when loaded
};

Loaded load_once() {
  Loaded loaded;
  SharedLibrary library;
  // load_library() judges by why alone, so a failed open has to leave its reason there: an empty
  // one would pass for success.
  if (!library.open("libsystemd.so.0", loaded.why)) return loaded;
  Api& a = loaded.api;
  // Each bind pairs an exported symbol with its slot in the table. Results are not looked at one
  // by one; absent symbols are gathered in missing() and tested once at the end, so a new binding
  // belongs above that test.
  library.bind("sd_bus_open_system", a.open_system);
  library.bind("sd_bus_open_user", a.open_user);
  library.bind("sd_bus_flush_close_unref", a.flush_close_unref);
  library.bind("sd_bus_is_open", a.is_open);
  library.bind("sd_bus_get_unique_name", a.get_unique_name);
  library.bind("sd_bus_request_name", a.request_name);
  library.bind("sd_bus_set_method_call_timeout", a.set_method_call_timeout);
  library.bind("sd_bus_get_fd", a.get_fd);
  library.bind("sd_bus_get_events", a.get_events);
  library.bind("sd_bus_get_timeout", a.get_timeout);
  library.bind("sd_bus_process", a.process);
  library.bind("sd_bus_wait", a.wait);
  library.bind("sd_bus_flush", a.flush);
  library.bind("sd_bus_call_method", a.call_method);
  library.bind("sd_bus_call_method_async", a.call_method_async);
  library.bind("sd_bus_get_property", a.get_property);
  library.bind("sd_bus_set_property", a.set_property);
  library.bind("sd_bus_message_new_method_call", a.message_new_method_call);
  library.bind("sd_bus_call", a.call);
  library.bind("sd_bus_message_unref", a.message_unref);
  library.bind("sd_bus_message_read", a.message_read);
  library.bind("sd_bus_message_read_basic", a.message_read_basic);
  library.bind("sd_bus_message_enter_container", a.message_enter_container);
  library.bind("sd_bus_message_exit_container", a.message_exit_container);
  library.bind("sd_bus_message_skip", a.message_skip);
  library.bind("sd_bus_message_peek_type", a.message_peek_type);
  library.bind("sd_bus_message_get_sender", a.message_get_sender);
  library.bind("sd_bus_message_get_bus", a.message_get_bus);
  library.bind("sd_bus_message_is_method_error", a.message_is_method_error);
  library.bind("sd_bus_message_get_error", a.message_get_error);
  library.bind("sd_bus_message_append", a.message_append);
  library.bind("sd_bus_message_append_basic", a.message_append_basic);
  library.bind("sd_bus_message_append_array", a.message_append_array);
  library.bind("sd_bus_message_open_container", a.message_open_container);
  library.bind("sd_bus_message_close_container", a.message_close_container);
  library.bind("sd_bus_add_object_vtable", a.add_object_vtable);
  library.bind("sd_bus_reply_method_return", a.reply_method_return);
  library.bind("sd_bus_reply_method_errorf", a.reply_method_errorf);
  library.bind("sd_bus_emit_signal", a.emit_signal);
  library.bind("sd_bus_emit_properties_changed_strv", a.emit_properties_changed_strv);
  library.bind("sd_bus_match_signal", a.match_signal);
  library.bind("sd_bus_slot_unref", a.slot_unref);
  library.bind("sd_bus_error_free", a.error_free);
  library.bind("sd_bus_error_is_set", a.error_is_set);
  library.bind("sd_bus_error_has_name", a.error_has_name);
  library.bind("sd_bus_error_set_const", a.error_set_const);
  library.bind("sd_bus_add_match", a.add_match);
  // One absent symbol refuses the whole library, so users of the table need not test single
  // entries before calling them.
  if (!library.missing().empty()) {
    loaded.why = "libsystemd has no " + library.missing();
  } else {
    kLog.debug("loaded libsystemd");
  }
  return loaded;
}

}  // namespace

// Looks for the system bus first and only then loads the library. The look is repeated on each
// call, so a socket that appears later is noticed, whereas the outcome of the library load is
// kept.
const Api* load(std::string& why) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  struct stat info {};
  // An empty variable counts as unset. With an address given, the default socket says nothing
  // about the bus, so it is not examined and a bad address shows only on connecting. stat() proves
  // that the path exists, not that a daemon answers there.
  if ((address == nullptr || *address == '\0') && ::stat(kSystemBusSocket, &info) != 0) {
    // What connecting would have said.
    why = std::strerror(errno);
    return nullptr;
  }
  return load_library(why);
}

// Skips the socket check, so it also serves callers that do not need the system bus. The caller's
// why is written only on failure and keeps its old content on success.
const Api* load_library(std::string& why) {
  // Initialised by the first call, while concurrent first callers wait for it. A failure is kept
  // too: later calls repeat the same reason without trying again, so a library installed meanwhile
  // is not picked up by this process.
  static const Loaded loaded = load_once();
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  // Points into the static above, so the caller must not free it and every successful call yields
  // the same address.
  return &loaded.api;
}

}  // namespace ambrelle::sd_bus_runtime
