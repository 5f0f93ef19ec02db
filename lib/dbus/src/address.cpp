/*
 * Parses D-Bus addresses into places to connect to, and works out the session and system bus
 * addresses from the environment. parse_address cuts the text at semicolons and hands each
 * non-empty entry to parse_entry, which gives an endpoint or the reason it cannot be used, so a
 * bad entry does not hide the others. Values are unescaped only after an entry has been cut at its
 * commas and equals signs. In the other direction, escape protects a path that is put into an
 * address here. Nothing is kept between calls.
 */
#include "dbus/address.hpp"

#include <cstdlib>

#include <fmt/core.h>

namespace ambrelle::dbus {
namespace {

constexpr const char* kSystemBus = "unix:path=/run/dbus/system_bus_socket";

// Gives 0 to 15 for a digit of either case and -1 for anything else, which unescape takes as a
// broken escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value with its %XX escapes undone; false on a broken escape.
bool unescape(std::string_view value, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // Two characters must follow the percent sign: "%4" has size 2, so 0 + 2 >= 2 refuses it,
    // while "%2f" passes and gives 2 * 16 + 15 = 47, a slash.
    if (i + 2 >= value.size()) return false;
    const int high = hex_digit(value[i + 1]);
    const int low = hex_digit(value[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

AddressEntry parse_entry(std::string_view entry, std::string_view runtime_dir) {
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos) {
    return fail(fmt::format("the bus address '{}' names no transport", entry));
  }
  const std::string_view transport = entry.substr(0, colon);
  if (transport != "unix") {
    return fail(fmt::format(
        "the bus address '{}' is of the {} transport; only unix sockets are spoken here", entry,
        transport));
  }
  Endpoint endpoint;
  // Counts the keys that name a place, so that "path=/a,abstract=b" ends at 2 and is refused
  // instead of the last one winning.
  int places = 0;
  std::string_view rest = entry.substr(colon + 1);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return fail(fmt::format("the bus address '{}' has a part without a key and value", entry));
    }
    const std::string_view key = pair.substr(0, equals);
    std::string value;
    // Unescaping waits until the pair is cut out, so an escaped comma (%2c) stays part of the
    // value.
    if (!unescape(pair.substr(equals + 1), value)) {
      return fail(fmt::format("the bus address '{}' has a broken %-escape", entry));
    }
    if (key == "path" || key == "abstract") {
      ++places;
      endpoint.path = std::move(value);
      endpoint.abstract = key == "abstract";
    } else if (key == "runtime") {
      if (value != "yes")
        return fail(fmt::format("the bus address '{}' has runtime={}", entry, value));
      if (runtime_dir.empty()) {
        return fail(
            fmt::format("the bus address '{}' needs XDG_RUNTIME_DIR, which is not set", entry));
      }
      ++places;
      endpoint.path = std::string(runtime_dir) + "/bus";
      endpoint.abstract = false;
    } else if (key == "guid") {
      endpoint.guid = std::move(value);
    } else if (key == "dir" || key == "tmpdir") {
      return fail(
          fmt::format("the bus address '{}' names a folder to listen in, not a bus", entry));
    }
    // Other keys say nothing about where to connect.
  }
  // Also refuses "path=" with nothing after it, which counts as a place but leaves the path empty.
  if (places != 1 || endpoint.path.empty()) {
    return fail(
        fmt::format("the bus address '{}' needs exactly one of path, abstract or runtime", entry));
  }
  return endpoint;
}

// A value as an address carries it: bytes outside the few that may stand
// for themselves as %XX.
std::string escape(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      out += c;
    } else {
      // The cast keeps bytes from 0x80 up positive where char is signed; a space becomes %20.
      out += fmt::format("%{:02x}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

std::vector<AddressEntry> parse_address(std::string_view address, std::string_view runtime_dir) {
  std::vector<AddressEntry> entries;
  while (!address.empty()) {
    const std::size_t semicolon = address.find(';');
    const std::string_view entry = address.substr(0, semicolon);
    address =
        semicolon == std::string_view::npos ? std::string_view() : address.substr(semicolon + 1);
    if (!entry.empty()) entries.push_back(parse_entry(entry, runtime_dir));
  }
  return entries;
}

std::string session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The folder is escaped because the result is parsed as an address again, where a comma or
  // semicolon in it would split the path.
  if (runtime != nullptr && *runtime != '\0')
    return "unix:path=" + escape(std::string(runtime) + "/bus");
  return {};
}

std::string system_bus_address() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  return kSystemBus;
}

}  // namespace ambrelle::dbus
