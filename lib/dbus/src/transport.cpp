// Opening a connection: the Unix socket, the EXTERNAL authentication and
// Hello, all within one time limit. Threading model: see
// dbus/connection.hpp; this runs on the thread that opens.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fmt/core.h>

#include "dbus/connection.hpp"
#include "support/log.hpp"

namespace ambrelle::dbus {
namespace {

// Turns a bus address into a connection that is ready for calls. open() fixes one deadline and
// tries the address's entries in order: connect_socket() gives a non-blocking descriptor, a
// Connection is made on it, and authenticate() runs the text handshake and then Hello. The
// handshake shares out_ and in_ with the message code, so bytes that arrive behind its last line
// are not lost. A failed entry leaves its reason and the next is tried; an interrupt ends the
// attempt at once.
constexpr log::Target kLog{"ambrelle_lib::dbus"};

// A server's answer during authentication is one short line.
constexpr std::size_t kMaxAuthLine = 4096;

// Rounds up and never gives less than 1 ms: 0.3 ms left and a deadline already past both give 1. A
// zero would mean no limit to SO_SNDTIMEO, and a negative number would make poll() wait without
// end. A passed deadline therefore has to be tested separately.
std::chrono::milliseconds left_until(Connection::Clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Connection::Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

// On success the caller owns the descriptor; when connecting fails it is closed here.
Result<int> connect_socket(const Endpoint& endpoint, Connection::Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a NUL byte and has none at its end.
  const std::size_t offset = endpoint.abstract ? 1 : 0;
  // The one extra byte is the NUL, in front of an abstract name or behind a file path. This test
  // also keeps the memcpy below inside sun_path.
  if (endpoint.path.size() + 1 > sizeof address.sun_path) {
    return fail(fmt::format("the socket name {} is too long", endpoint.path));
  }
  std::memcpy(address.sun_path + offset, endpoint.path.data(), endpoint.path.size());
  // The length is exact because every byte it covers is part of an abstract name, trailing NULs
  // included. With sun_path at offset 2, the path "/run/bus" gives 2 + 0 + 8 + 1 = 11 and the
  // abstract name "bus" gives 2 + 1 + 3 + 0 = 6.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             endpoint.path.size() + (endpoint.abstract ? 0 : 1));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // A listener whose backlog is full keeps a blocking connect waiting; the
  // send time limit bounds that wait.
  const auto left = left_until(deadline);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(left.count() / 1000);
  // 2500 ms become 2 s and 500000 µs; tv_usec has to stay below one million.
  limit.tv_usec = static_cast<suseconds_t>(left.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int r = 0;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EINPROGRESS)
      return fail("the bus did not take the connection in time");
    return fail(std::strerror(error));
  }
  // A zero time lifts the send limit again; from here on the descriptor does not block and poll()
  // does the waiting.
  const timeval none{};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(std::string_view address,
                                                     std::chrono::milliseconds timeout,
                                                     int interrupt) {
  const auto deadline = Clock::now() + timeout;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // getenv() gives null for an unset variable, which must not be turned into a string.
  const auto entries = parse_address(address, runtime != nullptr ? runtime : "");
  if (entries.empty()) return fail("the bus address is empty");
  std::string why;
  for (const AddressEntry& entry : entries) {
    if (!entry) {
      why = entry.error();
      continue;
    }
    auto fd = connect_socket(*entry, deadline);
    if (!fd) {
      why = fd.error();
      continue;
    }
    std::unique_ptr<Connection> connection(new Connection(*fd));
    if (auto ready = connection->authenticate(*entry, deadline, interrupt); !ready) {
      why = ready.error();
      // The text itself marks an interrupt, so authenticate() has to pass kInterrupted on
      // unchanged. Any other failure lets the next entry have its try, and only the last reason is
      // returned.
      if (why == kInterrupted) break;
      continue;
    }
    kLog.debug("connected to the bus at {} as {}", entry->path, connection->unique_name_);
    return connection;
  }
  return fail(why);
}

Status Connection::authenticate(const Endpoint& endpoint, Clock::time_point deadline,
                                int interrupt) {
  // A NUL byte first (where credentials could ride along; the bus asks the
  // kernel for ours instead), then EXTERNAL with our user id: its decimal
  // digits, in hex.
  std::string request(1, '\0');
  request += "AUTH EXTERNAL ";
  // User id 1000 is sent as 31303030, one hex pair for each digit.
  for (const char digit : std::to_string(::geteuid())) request += fmt::format("{:02x}", digit);
  request += "\r\n";
  out_.assign(request.begin(), request.end());

  std::string line;
  for (;;) {
    if (!write_queued()) return fail(closed_why_);
    // Taken anew on each pass, because receiving may grow in_ and invalidate its iterators.
    // in_start_ marks the first byte not yet consumed.
    const auto begin = in_.begin() + static_cast<std::ptrdiff_t>(in_start_);
    const char crlf[] = {'\r', '\n'};
    const auto end = std::search(begin, in_.end(), crlf, crlf + 2);
    if (end != in_.end()) {
      line.assign(begin, end);
      // Steps over the line and its CR LF: after "OK 12ab" at the start of the buffer it is 7 + 2
      // = 9.
      in_start_ = static_cast<std::size_t>(end - in_.begin()) + 2;
      break;
    }
    if (in_.size() - in_start_ > kMaxAuthLine)
      return fail("the bus's answer to authentication is too long");
    if (Clock::now() >= deadline) return fail("the bus did not answer the authentication in time");
    pollfd fds[2] = {{fd_, events(), 0}, {interrupt, POLLIN, 0}};
    // Without an interrupt descriptor only the first entry is polled. A timeout or a signal is no
    // failure here: the next pass looks at the clock.
    if (::poll(fds, interrupt >= 0 ? 2 : 1, static_cast<int>(left_until(deadline).count())) < 0 &&
        errno != EINTR) {
      return fail(std::strerror(errno));
    }
    // The descriptor is only looked at, not read, so it stays readable for whoever else watches
    // it.
    if (interrupt >= 0 && (fds[1].revents & POLLIN) != 0) return fail(kInterrupted);
    if (receive_some() < 0) return fail(closed_why_);
  }
  if (line.starts_with("REJECTED")) {
    // The rest of the line keeps its leading space, which is why the text has none after the
    // colon.
    return fail(fmt::format("the bus refused our authentication (it offers:{})", line.substr(8)));
  }
  if (!line.starts_with("OK "))
    return fail(fmt::format("the bus answered our authentication with '{}'", line));
  if (!endpoint.guid.empty() && line.substr(3) != endpoint.guid) {
    return fail(fmt::format("the bus is not the one its address names (its id is {}, not {})",
                            line.substr(3), endpoint.guid));
  }
  // The server does not answer BEGIN; after it both sides speak in binary messages.
  const std::string begin = "BEGIN\r\n";
  out_.insert(out_.end(), begin.begin(), begin.end());
  // Bytes after the OK line, if any, are the first message's.
  take_messages();

  // The bus requires Hello before any other call and answers with this connection's unique name.
  // The call gets only what is left of the shared time limit.
  auto welcome = call(Message::method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "Hello"),
                      left_until(deadline), interrupt);
  if (!welcome && welcome.error().message == kInterrupted) return fail(kInterrupted);
  if (!welcome) return fail(fmt::format("the bus did not say hello: {}", welcome.error().message));
  if (!welcome->read(unique_name_)) return fail("the bus answered Hello with something else");
  return {};
}

}  // namespace ambrelle::dbus
