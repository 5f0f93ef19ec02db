// Threading model: see fake_bus.hpp.

#include "fake_bus.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "dbus/message.hpp"

namespace ambrelle::testing {
namespace {

using namespace std::chrono_literals;

// Reads into `got` until `done` says it holds enough, the peer leaves or the bus ends.
template <typename Done>
bool read_until(int fd, std::vector<std::uint8_t>& got, const std::atomic<bool>& ending,
                Done done) {
  while (!done(got)) {
    // Looked at on each pass, so the destructor's join waits for little more than one 50 ms poll
    // even when the client sends nothing.
    if (ending) return false;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 50) <= 0) continue;
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // 0 means the client closed its end, a negative value an error. Neither can bring more bytes.
    if (n <= 0) return false;
    got.insert(got.end(), chunk, chunk + n);
  }
  return true;
}

// Searches all that has arrived, since a stream may split a line over several reads.
bool has_line(const std::vector<std::uint8_t>& got, std::string_view line) {
  return std::string_view(reinterpret_cast<const char*>(got.data()), got.size()).find(line) !=
         std::string_view::npos;
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a client that has left into an error return. Without it
    // SIGPIPE would end the whole test process. send() may also take only part of the bytes, hence
    // the loop.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

FakeBus::FakeBus(Auth auth, std::vector<std::vector<std::uint8_t>> after_hello) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder_ / "bus").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 1) != 0) {
    return;
  }
  // Started last, once the socket listens: a client may connect as soon as the constructor
  // returns, and the kernel queues it until serve() accepts.
  thread_ = std::thread(&FakeBus::serve, this, auth, std::move(after_hello));
}

FakeBus::~FakeBus() {
  // The order matters: raise the flag, wait for serve() to return, and only then close the
  // descriptors it was using.
  ending_ = true;
  if (thread_.joinable()) thread_.join();
  if (client_ >= 0) ::close(client_);
  if (listener_ >= 0) ::close(listener_);
}

void FakeBus::serve(Auth auth, std::vector<std::vector<std::uint8_t>> after_hello) {
  pollfd incoming{listener_, POLLIN, 0};
  while (!ending_ && ::poll(&incoming, 1, 50) <= 0) {
  }
  if (ending_) return;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  const int fd = client_;
  std::vector<std::uint8_t> got;
  if (!read_until(fd, got, ending_, [](const auto& bytes) { return has_line(bytes, "\r\n"); }))
    return;
  if (auth == Auth::Rejects) {
    const std::string_view no = "REJECTED EXTERNAL\r\n";
    write_all(fd, std::vector<std::uint8_t>(no.begin(), no.end()));
  }
  // Rejects and Silent keep the connection open until the destructor, so the client meets a
  // refusal or silence and not a hang-up.
  if (auth != Auth::Welcomes) {
    while (!ending_) std::this_thread::sleep_for(10ms);
    return;
  }
  const std::string_view ok = "OK 0123456789abcdef0123456789abcdef\r\n";
  write_all(fd, std::vector<std::uint8_t>(ok.begin(), ok.end()));

  // BEGIN, then Hello.
  got.clear();
  if (!read_until(fd, got, ending_, [](const auto& bytes) { return has_line(bytes, "BEGIN\r\n"); }))
    return;
  // 7 is the length of "BEGIN\r\n". Hello may arrive in the same read, so what follows BEGIN stays
  // in `got` as the start of the first message.
  const std::size_t begin =
      std::string_view(reinterpret_cast<const char*>(got.data()), got.size()).find("BEGIN\r\n") + 7;
  got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(begin));
  const auto whole = [](const std::vector<std::uint8_t>& bytes) {
    // The length can be worked out only once the fixed header is there. Until then, or if no
    // length comes out, the message counts as not whole.
    if (bytes.size() < dbus::kFixedHeaderBytes) return false;
    auto length = dbus::message_length(bytes);
    return length && bytes.size() >= *length;
  };
  // Hello, then the test's one AddMatch: each answered as the bus would.
  for (int call = 0; call < 2; ++call) {
    if (!read_until(fd, got, ending_, whole)) return;
    const std::size_t length = *dbus::message_length(got);
    auto message = dbus::decode(std::span(got.data(), length));
    // Removes just this message, as the start of the next one may already be behind it.
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(length));
    if (!message) return;
    dbus::Message answer = dbus::Message::method_return(*message);
    answer.sender = "org.freedesktop.DBus";
    answer.destination = kClientName;
    answer.serial = static_cast<std::uint32_t>(call + 1);
    // Only the answer to Hello has a body, the client's unique name. AddMatch gets an empty reply.
    if (call == 0) answer.append(dbus::Value(kClientName));
    write_all(fd, dbus::encode(answer).value());
  }

  for (const auto& chunk : after_hello) {
    // A stream keeps no message boundaries. The pause gives the client time to read each chunk by
    // itself.
    std::this_thread::sleep_for(2ms);
    write_all(fd, chunk);
  }
  while (!ending_) std::this_thread::sleep_for(10ms);
}

}  // namespace ambrelle::testing
