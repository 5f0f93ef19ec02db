// The display-change listener on Linux: RandR's screen, output and CRTC
// change notifications from the X server. Without an X server (or without
// RandR) the engine's periodic checks carry on alone.

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/display_events.hpp"
#include "support/log.hpp"

// Last: Xlib defines macros (Status, Bool) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace ambrelle {
namespace {
constexpr log::Target kLog{"ambrelle_lib::display_events"};
}

struct DisplayEvents::Listener {
  int stop_pipe[2] = {-1, -1};
  ~Listener() {
    for (int fd : stop_pipe) {
      if (fd >= 0) ::close(fd);
    }
  }
};

void DisplayEvents::ListenerDeleter::operator()(Listener* listener) const { delete listener; }

void DisplayEvents::run() {
  listener_.reset(new Listener);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    kLog.warn("display change events unavailable ({}); polling only", "no X display to listen to");
    return;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) || ::pipe(listener_->stop_pipe) != 0) {
    kLog.warn("display change events unavailable ({}); polling only", "the X server has no RandR");
    XCloseDisplay(display);
    return;
  }
  XRRSelectInput(display, DefaultRootWindow(display),
                 RRScreenChangeNotifyMask | RROutputChangeNotifyMask | RRCrtcChangeNotifyMask);
  XSync(display, False);
  listening(true);

  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {listener_->stop_pipe[0], POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      XRRUpdateConfiguration(&event);
      int kind = event.type - event_base;
      if (kind == RRScreenChangeNotify || kind == RRNotify) displays_moved();
    }
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      kLog.warn("display change events unavailable ({}); polling only", "the X server went away");
      break;
    }
  }
  XCloseDisplay(display);
}

void DisplayEvents::stop() {
  char byte = 1;
  while (::write(listener_->stop_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace ambrelle
