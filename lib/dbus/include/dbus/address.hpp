#pragma once
// Where a bus listens, from its address: "unix:path=/run/dbus/system_bus_socket",
// "unix:abstract=/tmp/dbus-XYZ,guid=…", several such separated by ";" to be
// tried in turn, values with %-escapes. Only Unix sockets are spoken here;
// an address of another transport (tcp, launchd, unixexec…) is refused with
// the reason, as is one that names a folder to listen in (dir, tmpdir).

#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ambrelle::dbus {

struct Endpoint {
  std::string path;  // the socket's path, or its abstract name
  bool abstract = false;
  std::string guid;  // the server's id the address demands; empty for any
};

// One entry of an address list: the endpoint, or why it cannot be used.
using AddressEntry = Result<Endpoint>;

// Every entry of `address` in order; empty when the address is empty.
// `runtime_dir` is what "unix:runtime=yes" names ($XDG_RUNTIME_DIR).
std::vector<AddressEntry> parse_address(std::string_view address,
                                        std::string_view runtime_dir = {});

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the "bus"
// socket in XDG_RUNTIME_DIR; empty when neither is set.
std::string session_bus_address();
// The system bus's: DBUS_SYSTEM_BUS_ADDRESS, else the usual socket.
std::string system_bus_address();

}  // namespace ambrelle::dbus
