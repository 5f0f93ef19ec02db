// The single-instance channel on Linux: a Unix stream socket in a folder only
// the user can enter, and an exclusive flock on a file beside it that the
// running instance holds for its whole life (so two starting at once cannot
// both win, and a socket left by a crash is recognised as stale).
//
// Threading: one accept thread, owned and joined by the server; each
// connection is served by ChannelClients (instance_protocol.hpp) on a thread
// that it owns, over a SocketConnection that owns the socket. Aborting a
// connection shuts its socket down, which ends a blocked poll, recv or send.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "app/instance_channel.hpp"
#include "support/private_folder.hpp"
#include "app/instance_protocol.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/worker.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib"};

// The longest answer line a client takes.
constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

std::string reason() { return std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / "instance.sock").string();
  if (path.size() >= sizeof address.sun_path) return fail("the socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

using Clock = std::chrono::steady_clock;

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class LineRead : std::uint8_t { Line, Ended, TimedOut };

// Reads up to a newline, waiting until `deadline` at most (none: as long as
// it takes); a line longer than `max_bytes` ends the stream.
LineRead read_line(int fd, std::string& buffer, std::string& line, std::size_t max_bytes,
                   std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return LineRead::Line;
    }
    if (buffer.size() > max_bytes) return LineRead::Ended;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return LineRead::TimedOut;
      pollfd ready{fd, POLLIN, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) return LineRead::Ended;
      if (polled == 0) continue;  // the deadline is looked at again
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineRead::Ended;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Errors of accept() that a shortage causes (descriptors, memory): the
// connection waits in the backlog until the shortage ends.
bool is_shortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

class SocketConnection final : public ChannelConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { ::close(fd_); }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  bool read_line(std::string& line, std::chrono::milliseconds limit) override {
    return ambrelle::read_line(fd_, buffer_, line, kMaxRequestBytes, Clock::now() + limit) == LineRead::Line;
  }
  bool write(std::string_view text) override { return write_all(fd_, text); }
  void abort() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  const int fd_;
  std::string buffer_;  // read ahead; only the serving thread touches it
};

class LinuxInstanceServer final : public InstanceServer {
 public:
  LinuxInstanceServer(int listener, int lock_fd, std::filesystem::path socket_path, InstanceRequests& requests,
                      ChannelLimits limits)
      : listener_(listener), lock_fd_(lock_fd), socket_path_(std::move(socket_path)), clients_(requests, limits) {}

  Status start() {
    return accepting_.start(
        "lumo-instance", [this](Worker::Context& context) { accept_loop(context); },
        [this] { ::shutdown(listener_, SHUT_RDWR); });
  }

  ~LinuxInstanceServer() override {
    stop();
    ::close(listener_);
    ::unlink(socket_path_.c_str());
    ::close(lock_fd_);
  }

  void stop() override {
    accepting_.stop();
    clients_.stop();
  }

  void broadcast(std::string_view event, std::string_view payload) override {
    clients_.broadcast(event, payload);
  }
  bool has_followers() override { return clients_.has_followers(); }

 private:
  void accept_loop(Worker::Context& context) {
    bool short_of_resources = false;  // said so in the log
    while (!context.stopping()) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        if (!is_shortage(error)) return;  // shut down
        // Another part of the program (or a burst of connections) used up
        // the descriptors: try again shortly rather than stop answering.
        if (!std::exchange(short_of_resources, true)) {
          kLog.warn("the instance channel cannot take a connection now: {}; trying again", std::strerror(error));
        }
        context.wait_for(kShortageRetry);
        continue;
      }
      short_of_resources = false;
      // Only this user reaches the folder; check the peer all the same.
      ucred peer{};
      socklen_t length = sizeof peer;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(client);
        continue;
      }
      clients_.serve(std::make_unique<SocketConnection>(client));
    }
  }

  // How long the accept loop rests when it is short of descriptors.
  static constexpr std::chrono::milliseconds kShortageRetry{100};

  const int listener_;
  const int lock_fd_;
  const std::filesystem::path socket_path_;
  ChannelClients clients_;
  Worker accepting_;  // until the listener is shut down
};

}  // namespace

Result<std::filesystem::path> instance_folder() {
  auto runtime = runtime_folder();
  if (!runtime) return runtime;
  auto folder = *runtime / "app.ambrelle";
  if (auto made = make_private_folder(folder); !made) return fail(made.error());
  return folder;
}

Result<std::unique_ptr<InstanceServer>> InstanceServer::start(const std::filesystem::path& folder,
                                                              InstanceRequests& requests, bool& another_instance,
                                                              ChannelLimits limits) {
  another_instance = false;
  auto lock_path = folder / "instance.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(fmt::format("cannot open {}: {}", path_text(lock_path), reason()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    another_instance = errno == EWOULDBLOCK;
    return fail(another_instance ? std::string("another instance is running") : reason());
  }
  auto address = socket_address(folder);
  if (!address) {
    ::close(lock_fd);
    return fail(address.error());
  }
  // We hold the lock: a socket file left here belongs to a run that ended.
  ::unlink(address->sun_path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener, 16) != 0) {
    std::string why = reason();
    if (listener >= 0) ::close(listener);
    ::close(lock_fd);
    return fail(fmt::format("cannot listen on {}: {}", address->sun_path, why));
  }
  auto server = std::make_unique<LinuxInstanceServer>(listener, lock_fd, address->sun_path, requests, limits);
  if (auto started = server->start(); !started) return fail(started.error());
  return std::unique_ptr<InstanceServer>(std::move(server));
}

Result<void, RequestError> instance_request(const std::filesystem::path& folder, std::string_view request,
                                            const std::function<bool(std::string_view line)>& on_line,
                                            std::chrono::milliseconds answer_limit) {
  using Kind = RequestError::Kind;
  const auto deadline = Clock::now() + answer_limit;
  auto address = socket_address(folder);
  if (!address) return fail(RequestError{Kind::NotRunning, address.error()});
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(RequestError{Kind::NotRunning, reason()});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const auto no_answer = [&] {
    return fail(RequestError{Kind::NoAnswer, fmt::format("did not answer within {} s",
                                                         std::chrono::ceil<std::chrono::seconds>(answer_limit).count())});
  };
  // A connection waits while the instance's backlog is full; the send
  // timeout bounds that wait (connect then fails with EAGAIN), and the
  // request line is far smaller than any socket buffer.
  const auto limit_us = std::chrono::duration_cast<std::chrono::microseconds>(answer_limit).count();
  timeval timeout{static_cast<time_t>(limit_us / 1000000), static_cast<suseconds_t>(limit_us % 1000000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) return no_answer();
    return fail(RequestError{Kind::NotRunning, reason()});
  }
  std::string line(request);
  line += '\n';
  if (!write_all(fd, line)) {
    return errno == EAGAIN ? no_answer()
                           : fail(RequestError{Kind::NoAnswer, "closed the channel"});
  }
  std::string buffer;
  bool any = false;
  for (;;) {
    // Answers come from our own instance: a state event is a few kilobytes.
    auto read = read_line(fd, buffer, line, kMaxAnswerBytes, any ? std::nullopt : std::optional(deadline));
    if (read == LineRead::TimedOut) return no_answer();
    if (read == LineRead::Ended) break;
    any = true;
    if (!on_line(line)) break;
  }
  if (!any) return fail(RequestError{Kind::NoAnswer, "closed the channel without an answer"});
  return {};
}

}  // namespace ambrelle
