#include "device_changes.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "support/log.hpp"

namespace hw_display::linux_display {
namespace {

constexpr ambrelle::log::Target kLog{"hw_display::platform_linux"};

// The kernel's own multicast group on NETLINK_KOBJECT_UEVENT (udev's
// re-broadcasts go to group 2, and are not needed here).
constexpr unsigned kKernelGroup = 1;

}  // namespace

bool concerns_displays(std::string_view event) {
  // The header line is followed by KEY=VALUE lines, each ended by a NUL.
  std::size_t at = event.find('\0');
  while (at != std::string_view::npos && at + 1 < event.size()) {
    const std::size_t start = at + 1;
    at = event.find('\0', start);
    const std::string_view line =
        event.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (line == "SUBSYSTEM=drm" || line == "SUBSYSTEM=backlight" || line == "SUBSYSTEM=i2c" ||
        line == "SUBSYSTEM=i2c-dev") {
      return true;
    }
  }
  return false;
}

DeviceChanges::DeviceChanges() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          NETLINK_KOBJECT_UEVENT);
  if (fd < 0) {
    kLog.debug("cannot listen for the kernel's device events ({}); sysfs is read at every check",
               std::strerror(errno));
    return;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelGroup;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    kLog.debug("cannot listen for the kernel's device events ({}); sysfs is read at every check",
               std::strerror(errno));
    ::close(fd);
    return;
  }
  socket_ = fd;
}

DeviceChanges::~DeviceChanges() {
  if (socket_ >= 0) ::close(socket_);
}

bool DeviceChanges::changed() {
  if (socket_ < 0) return true;
  bool changed = false;
  std::array<char, 8192> buffer;
  for (;;) {
    sockaddr_nl sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t size = ::recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (size < 0) {
      if (errno == EINTR) continue;
      // ENOBUFS: the queue overflowed and events were lost.
      if (errno != EAGAIN && errno != EWOULDBLOCK) changed = true;
      return changed;
    }
    // Only the kernel itself (port 0) speaks on this group.
    if (sender.nl_pid != 0) continue;
    if (concerns_displays(std::string_view(buffer.data(), static_cast<std::size_t>(size)))) {
      changed = true;
    }
  }
}

}  // namespace hw_display::linux_display
