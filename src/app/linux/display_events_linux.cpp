// The display-change listener on Linux: RandR's screen, output and CRTC
// change notifications from the X server. Without an X server (or without
// RandR) the engine's periodic checks carry on alone. An output that becomes
// connected and shown (a monitor plugged in or woken, an output switched on)
// also counts as a wake-up: the system may have given it a fresh gamma table
// and the monitor its own levels.
//
// Wake-ups from sleep come from the kernel (ResumeWatch): no daemon, no bus
// and no library is needed to hear of them.
//
// The X server may go away while the program runs (it crashed, the session
// ended, a test killed it). Xlib's default handlers would end the whole
// process then; those of x11_runtime let this thread notice instead: it
// warns, closes the connection, lets the engine poll, and opens the display
// again every few seconds until a server answers, which it then listens to as
// before. A new server shows none of our colour: its return counts as a
// wake-up as well.
//
// libX11 and libXrandr are loaded through x11_runtime, and only when DISPLAY
// names a display and the displays are not simulated (LUMO_FAKE_DISPLAYS);
// with simulated displays only resumes are listened for.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/display_events.hpp"
#include "app/linux/resume_watch.hpp"
#include "support/log.hpp"

// Last: Xlib defines macros (Status, Bool) that clash with ordinary names.
#include "x11/x11_runtime.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::display_events"};

// How often a lost X server is looked for again.
constexpr int kReconnectMs = 2000;

// One connection to the X server, listening for RandR changes, with what it
// knows of each output: whether it is connected and shown.
struct XConnection {
  const x11::Api& api;
  std::unique_ptr<x11::Connection> connection;
  std::map<RROutput, bool> shown;

  Display* display() const { return connection->display(); }
  bool lost() const { return connection->lost(); }

  // Whether `output`'s change shows a display that was not shown before.
  bool switched_on(const XRROutputChangeNotifyEvent& change) {
    const bool now = change.connection != RR_Disconnected && change.crtc != 0;
    const bool before = std::exchange(shown[change.output], now);
    return now && !before;
  }

  void read_outputs() {
    XRRScreenResources* resources = api.XRRGetScreenResourcesCurrent(display(), connection->root());
    if (resources == nullptr) return;
    for (int i = 0; i < resources->noutput; ++i) {
      XRROutputInfo* info = api.XRRGetOutputInfo(display(), resources, resources->outputs[i]);
      if (info == nullptr) continue;
      shown[resources->outputs[i]] = info->connection != RR_Disconnected && info->crtc != 0;
      api.XRRFreeOutputInfo(info);
    }
    api.XRRFreeScreenResources(resources);
  }
};

// Opens the display named by DISPLAY; the reason when it cannot.
std::unique_ptr<XConnection> open_connection(std::string& why) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    why = "no X display to listen to";
    return nullptr;
  }
  const x11::Api* api = x11::load(why);
  if (api == nullptr) return nullptr;
  auto connection = x11::Connection::open(*api, why);
  if (connection == nullptr) {
    if (why == x11::kNoDisplay) why = "no X display to listen to";
    return nullptr;
  }
  auto listener = std::make_unique<XConnection>(XConnection{*api, std::move(connection), {}});
  api->XRRSelectInput(listener->display(), listener->connection->root(),
                      RRScreenChangeNotifyMask | RROutputChangeNotifyMask | RRCrtcChangeNotifyMask);
  listener->read_outputs();
  api->XSync(listener->display(), False);
  if (listener->lost()) {
    why = "the X server went away";
    return nullptr;
  }
  return listener;
}

std::unique_ptr<ResumeWatch> open_resume_watch() {
  std::string why;
  auto watch = ResumeWatch::open(why);
  if (watch == nullptr) {
    kLog.debug("no word of resumes from the kernel ({}); after a resume the displays are checked as usual",
               why);
  }
  return watch;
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
  // `x_fd`, for the X server, telling the engine of resumes meanwhile; true
  // when stopped.
  bool wait(int x_fd, DisplayEvents& events, ResumeWatch* resume, int timeout_ms,
            short& x_events) const {
    pollfd fds[3] = {{stop_pipe[0], POLLIN, 0}, {x_fd, POLLIN, 0},
                     {resume != nullptr ? resume->fd() : -1, POLLIN, 0}};
    int n = ::poll(fds, 3, timeout_ms);        // poll skips negative descriptors
    if (n < 0 && errno != EINTR) return true;  // cannot wait: nothing more to do
    x_events = x_fd >= 0 ? fds[1].revents : 0;
    if (fds[2].revents != 0) {
      if (resume->resumed()) {
        events.displays_woke("the system resumed from sleep");
      } else {
        kLog.debug("the clock was set");
      }
    }
    return n > 0 && fds[0].revents != 0;
  }
};

void DisplayEvents::ListenerDeleter::operator()(Listener* listener) const {
  delete listener;
}

void DisplayEvents::run() {
  listener_.reset(new Listener);
  // Simulated displays do not change with the X server's outputs; the X
  // libraries are not even loaded for them.
  const bool simulated = simulated_;
  std::string why;
  std::unique_ptr<XConnection> connection;
  if (!simulated) connection = open_connection(why);
  if ((!simulated && connection == nullptr) || ::pipe(listener_->stop_pipe) != 0) {
    kLog.warn("display change events unavailable ({}); polling only",
              connection == nullptr && !simulated ? why : "cannot make the stop pipe");
    return;
  }
  auto resume = open_resume_watch();
  listening(true);
  if (simulated) {
    kLog.debug("simulated displays: not listening to the X server");
    short ignored = 0;
    while (!listener_->wait(-1, *this, resume.get(), -1, ignored)) {
    }
    return;
  }

  for (;;) {
    // Listen until stopped or the server goes away.
    const x11::Api& api = connection->api;
    const int x_fd = ConnectionNumber(connection->display());
    const int event_base = connection->connection->event_base();
    for (;;) {
      while (!connection->lost() && api.XPending(connection->display()) > 0) {
        XEvent event;
        api.XNextEvent(connection->display(), &event);
        api.XRRUpdateConfiguration(&event);
        const int kind = event.type - event_base;
        if (kind != RRScreenChangeNotify && kind != RRNotify) continue;
        displays_moved();
        if (kind == RRNotify) {
          const auto& notify = reinterpret_cast<const XRRNotifyEvent&>(event);
          if (notify.subtype == RRNotify_OutputChange &&
              connection->switched_on(reinterpret_cast<const XRROutputChangeNotifyEvent&>(event))) {
            displays_woke("a display output was connected or switched on");
          }
        }
      }
      if (connection->lost()) break;
      short x_events = 0;
      if (listener_->wait(x_fd, *this, resume.get(), -1, x_events)) return;
      if ((x_events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        api.XPending(connection->display());  // lets Xlib see the end and call its handlers
        if (!connection->lost()) break;       // the handlers did not run: drop it all the same
      }
    }
    kLog.warn("display change events unavailable ({}); polling only", "the X server went away");
    connection.reset();

    // Look for a server again now and then.
    while (connection == nullptr) {
      short ignored = 0;
      if (listener_->wait(-1, *this, resume.get(), kReconnectMs, ignored)) return;
      connection = open_connection(why);
    }
    kLog.info("the X server is back; listening for display changes again");
    displays_moved();                       // anything may have changed while it was gone
    displays_woke("the X server is back");  // and none of our colour is on it
  }
}

void DisplayEvents::interrupt() {
  char byte = 1;
  while (::write(listener_->stop_pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace ambrelle
