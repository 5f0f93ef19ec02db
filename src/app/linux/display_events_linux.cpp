// The display-change listener on Linux: RandR's screen, output and CRTC
// change notifications from the X server. Without an X server (or without
// RandR) the engine's periodic checks carry on alone.
//
// Wake-ups from sleep come from logind: its PrepareForSleep(false) signal on
// the system bus, listened to when the bus is reachable (sd-bus, on this
// thread alone).
//
// The X server may go away while the program runs (it crashed, the session
// ended, a test killed it). Xlib's default handlers end the whole process
// then; ours let this thread notice instead: it warns, closes the connection,
// lets the engine poll, and opens the display again every few seconds until
// a server answers, which it then listens to as before.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <cstring>
#include <string>

#include <systemd/sd-bus.h>

#include "app/display_events.hpp"
#include "support/log.hpp"

// Last: Xlib defines macros (Status, Bool) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::display_events"};

// How often a lost X server is looked for again.
constexpr int kReconnectMs = 2000;

// Protocol errors (a request the server refused) are not ours to end the
// process over; Xlib's default prints and exits.
int on_x_error(Display* /*display*/, XErrorEvent* error) {
  kLog.debug("the X server refused a request (code {}, error {}); carrying on", error->request_code,
             error->error_code);
  return 0;
}

// The connection broke. Xlib calls this, then the display's exit handler,
// whose default ends the process; after ours return, Xlib marks the display
// dead and its calls return at once.
int on_x_io_error(Display* /*display*/) { return 0; }

void on_x_io_exit(Display* /*display*/, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

void install_x_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
  });
}

// One connection to the X server, listening for RandR changes.
struct XConnection {
  Display* display = nullptr;
  int event_base = 0;
  std::atomic<bool> lost{false};  // set by on_x_io_exit on this thread

  ~XConnection() {
    if (display != nullptr) XCloseDisplay(display);  // after a loss this only frees it
  }
};

// Opens the display named by DISPLAY; the reason when it cannot.
std::unique_ptr<XConnection> open_connection(std::string& why) {
  auto connection = std::make_unique<XConnection>();
  connection->display = XOpenDisplay(nullptr);
  if (connection->display == nullptr) {
    why = "no X display to listen to";
    return nullptr;
  }
  XSetIOErrorExitHandler(connection->display, on_x_io_exit, &connection->lost);
  int error_base = 0;
  if (!XRRQueryExtension(connection->display, &connection->event_base, &error_base)) {
    why = "the X server has no RandR";
    return nullptr;
  }
  XRRSelectInput(connection->display, DefaultRootWindow(connection->display),
                 RRScreenChangeNotifyMask | RROutputChangeNotifyMask | RRCrtcChangeNotifyMask);
  XSync(connection->display, False);
  if (connection->lost) {
    why = "the X server went away";
    return nullptr;
  }
  return connection;
}

// The connection to the system bus, matching logind's PrepareForSleep.
struct SystemBus {
  sd_bus* bus = nullptr;
  ~SystemBus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};

// PrepareForSleep(true) comes before the sleep, (false) after the resume.
int on_prepare_for_sleep(sd_bus_message* message, void* events, sd_bus_error* /*error*/) {
  int going_to_sleep = 0;
  if (sd_bus_message_read(message, "b", &going_to_sleep) < 0) return 0;
  if (going_to_sleep == 0) static_cast<DisplayEvents*>(events)->displays_woke("the system resumed from sleep");
  return 0;
}

std::unique_ptr<SystemBus> open_system_bus(DisplayEvents& events) {
  auto connection = std::make_unique<SystemBus>();
  int failed = sd_bus_open_system(&connection->bus);
  if (failed >= 0) {
    failed = sd_bus_match_signal(connection->bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "PrepareForSleep", on_prepare_for_sleep,
                                 &events);
  }
  if (failed < 0) {
    kLog.debug("no word of sleep from the system bus ({}); after a resume the displays are checked as usual",
               std::strerror(-failed));
    return nullptr;
  }
  return connection;
}

// Handles what the bus has sent; a broken connection is dropped.
void serve(std::unique_ptr<SystemBus>& bus) {
  if (bus == nullptr) return;
  int handled = 0;
  while ((handled = sd_bus_process(bus->bus, nullptr)) > 0) {
  }
  if (handled < 0) {
    kLog.debug("lost the system bus ({}); no more word of sleep", std::strerror(-handled));
    bus.reset();
  }
}

}  // namespace

struct DisplayEvents::Listener {
  int stop_pipe[2] = {-1, -1};
  ~Listener() {
    for (int fd : stop_pipe) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Waits up to `timeout_ms` (-1: for ever) for the stop request or, with
  // `x_fd`, for the X server, serving the system bus meanwhile; true when
  // stopped.
  bool wait(int x_fd, std::unique_ptr<SystemBus>& bus, int timeout_ms, short& x_events) const {
    serve(bus);
    pollfd fds[3] = {{stop_pipe[0], POLLIN, 0}, {x_fd, POLLIN, 0}, {-1, 0, 0}};
    if (bus != nullptr) {
      fds[2].fd = sd_bus_get_fd(bus->bus);
      fds[2].events = static_cast<short>(sd_bus_get_events(bus->bus));
    }
    int n = ::poll(fds, 3, timeout_ms);  // poll skips negative descriptors
    if (n < 0 && errno != EINTR) return true;  // cannot wait: nothing more to do
    x_events = x_fd >= 0 ? fds[1].revents : 0;
    if (fds[2].revents != 0) serve(bus);
    return n > 0 && fds[0].revents != 0;
  }
};

void DisplayEvents::ListenerDeleter::operator()(Listener* listener) const { delete listener; }

void DisplayEvents::run() {
  listener_.reset(new Listener);
  install_x_handlers();
  std::string why;
  auto connection = open_connection(why);
  if (connection == nullptr || ::pipe(listener_->stop_pipe) != 0) {
    kLog.warn("display change events unavailable ({}); polling only",
              connection == nullptr ? why : "cannot make the stop pipe");
    return;
  }
  auto bus = open_system_bus(*this);
  listening(true);

  for (;;) {
    // Listen until stopped or the server goes away.
    const int x_fd = ConnectionNumber(connection->display);
    for (;;) {
      while (!connection->lost && XPending(connection->display) > 0) {
        XEvent event;
        XNextEvent(connection->display, &event);
        XRRUpdateConfiguration(&event);
        int kind = event.type - connection->event_base;
        if (kind == RRScreenChangeNotify || kind == RRNotify) displays_moved();
      }
      if (connection->lost) break;
      short x_events = 0;
      if (listener_->wait(x_fd, bus, -1, x_events)) return;
      if ((x_events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        XPending(connection->display);  // lets Xlib see the end and call its handlers
        connection->lost = true;
      }
    }
    kLog.warn("display change events unavailable ({}); polling only", "the X server went away");
    connection.reset();

    // Look for a server again now and then.
    while (connection == nullptr) {
      short ignored = 0;
      if (listener_->wait(-1, bus, kReconnectMs, ignored)) return;
      connection = open_connection(why);
    }
    kLog.info("the X server is back; listening for display changes again");
    displays_moved();  // anything may have changed while it was gone
  }
}

void DisplayEvents::stop() {
  char byte = 1;
  while (::write(listener_->stop_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace ambrelle
