// The single-instance channel on Linux: a Unix stream socket in a folder only
// the user can enter, and an exclusive flock on a file beside it that the
// running instance holds for its whole life (so two starting at once cannot
// both win, and a socket left by a crash is recognised as stale).
//
// Threading: one accept thread, owned and joined by the server; each
// connection is served by ChannelClients (instance_protocol.hpp) on a thread
// that it owns, over a SocketConnection that owns the socket. Aborting a
// connection shuts its socket down, which ends a blocked recv or send.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "app/instance_channel.hpp"
#include "support/private_folder.hpp"
#include "app/instance_protocol.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/thread_name.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib"};

std::string reason() { return std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / "instance.sock").string();
  if (path.size() >= sizeof address.sun_path) return fail("the socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to a newline; false at the end of the stream or on an error.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.size() > (16u << 20)) return false;  // no request is that long
  }
}


class SocketConnection final : public ChannelConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { ::close(fd_); }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  bool read_line(std::string& line) override { return ambrelle::read_line(fd_, buffer_, line); }
  bool write(std::string_view text) override { return write_all(fd_, text); }
  void abort() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  const int fd_;
  std::string buffer_;  // read ahead; only the serving thread touches it
};

class LinuxInstanceServer final : public InstanceServer {
 public:
  LinuxInstanceServer(int listener, int lock_fd, std::filesystem::path socket_path, Handlers handlers)
      : listener_(listener), lock_fd_(lock_fd), socket_path_(std::move(socket_path)),
        clients_(std::move(handlers)) {
    accept_thread_ = std::thread([this] {
      set_current_thread_name("lumo-instance");
      accept_loop();
    });
  }

  ~LinuxInstanceServer() override {
    ::shutdown(listener_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    clients_.stop();
    ::close(listener_);
    ::unlink(socket_path_.c_str());
    ::close(lock_fd_);
  }

  void broadcast(std::string_view event, std::string_view payload) override {
    clients_.broadcast(event, payload);
  }
  bool has_followers() override { return clients_.has_followers(); }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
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

  const int listener_;
  const int lock_fd_;
  const std::filesystem::path socket_path_;
  ChannelClients clients_;
  std::thread accept_thread_;  // accepts until the listener is shut down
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
                                                              Handlers handlers, bool& another_instance) {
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
  return std::unique_ptr<InstanceServer>(
      new LinuxInstanceServer(listener, lock_fd, address->sun_path, std::move(handlers)));
}

Status instance_request(const std::filesystem::path& folder, std::string_view request,
                        const std::function<bool(std::string_view line)>& on_line) {
  auto address = socket_address(folder);
  if (!address) return fail(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(reason());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    std::string why = reason();
    ::close(fd);
    return fail(why);
  }
  std::string line(request);
  line += '\n';
  if (!write_all(fd, line)) {
    ::close(fd);
    return fail("the running instance closed the channel");
  }
  std::string buffer;
  bool any = false;
  while (read_line(fd, buffer, line)) {
    any = true;
    if (!on_line(line)) break;
  }
  ::close(fd);
  if (!any) return fail("the running instance did not answer");
  return {};
}

}  // namespace ambrelle
