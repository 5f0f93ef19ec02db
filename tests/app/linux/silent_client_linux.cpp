/*
 * Opens a stream connection to the socket in the given folder and never writes to it, so a test
 * can see how the server treats a mute client.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "silent_client.hpp"

namespace ambrelle::testing {

SilentClient::SilentClient(const std::filesystem::path& folder) : handle_(-1) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    handle_ = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

SilentClient::~SilentClient() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SilentClient::connected() const { return handle_ >= 0; }

// Readable with zero bytes received means the peer has closed. If the server sends data instead,
// one byte is consumed and the answer is false, as it is on timeout.
bool SilentClient::closed_by_server(std::chrono::milliseconds limit) {
  pollfd ready{static_cast<int>(handle_), POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1 &&
         ::recv(static_cast<int>(handle_), &byte, 1, 0) == 0;
}

}  // namespace ambrelle::testing
