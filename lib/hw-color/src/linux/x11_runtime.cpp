// Threading model: see x11/x11_runtime.hpp.

#include "support/linux/shared_library.hpp"
#include "support/log.hpp"
#include "x11/x11_runtime.hpp"

namespace ambrelle::x11 {
namespace {

constexpr log::Target kLog{"ambrelle_lib::x11"};

// The trap of the thread the handler runs on: Xlib calls it from the thread
// that reads the error, the one that owns the connection.
thread_local ErrorTrap* trap = nullptr;

int on_x_error(Display* /*display*/, XErrorEvent* error) {
  if (trap != nullptr) trap->note(error->error_code);
  kLog.debug("the X server refused a request (code {}, error {}); carrying on", error->request_code,
             error->error_code);
  return 0;
}

// The connection broke. Xlib calls this, then the display's exit handler;
// once both return it marks the display dead and answers its calls at once.
int on_x_io_error(Display* /*display*/) {
  return 0;
}

struct Loaded {
  Api api;
  std::string why;  // empty when loaded
};

Loaded load_once() {
  Loaded loaded;
  // Never closed: the calls and Xlib's handlers stay for the process's life.
  SharedLibrary x11;
  SharedLibrary xrandr;
  if (!x11.open("libX11.so.6", loaded.why) || !xrandr.open("libXrandr.so.2", loaded.why)) {
    return loaded;
  }
  Api& a = loaded.api;
  x11.bind("XInitThreads", a.XInitThreads);
  x11.bind("XOpenDisplay", a.XOpenDisplay);
  x11.bind("XCloseDisplay", a.XCloseDisplay);
  x11.bind("XSetErrorHandler", a.XSetErrorHandler);
  x11.bind("XSetIOErrorHandler", a.XSetIOErrorHandler);
  x11.bind("XSetIOErrorExitHandler", a.XSetIOErrorExitHandler);
  x11.bind("XSync", a.XSync);
  x11.bind("XPending", a.XPending);
  x11.bind("XEventsQueued", a.XEventsQueued);
  x11.bind("XNextEvent", a.XNextEvent);
  x11.bind("XInternAtom", a.XInternAtom);
  x11.bind("XFree", a.XFree);
  x11.bind("XGrabKey", a.XGrabKey);
  x11.bind("XUngrabKey", a.XUngrabKey);
  x11.bind("XKeysymToKeycode", a.XKeysymToKeycode);
  x11.bind("XkbSetDetectableAutoRepeat", a.XkbSetDetectableAutoRepeat);
  x11.bind("XSelectInput", a.XSelectInput);
  x11.bind("XGetWindowProperty", a.XGetWindowProperty);
  xrandr.bind("XRRQueryExtension", a.XRRQueryExtension);
  xrandr.bind("XRRQueryVersion", a.XRRQueryVersion);
  xrandr.bind("XRRSelectInput", a.XRRSelectInput);
  xrandr.bind("XRRUpdateConfiguration", a.XRRUpdateConfiguration);
  xrandr.bind("XRRGetScreenResourcesCurrent", a.XRRGetScreenResourcesCurrent);
  xrandr.bind("XRRFreeScreenResources", a.XRRFreeScreenResources);
  xrandr.bind("XRRGetOutputInfo", a.XRRGetOutputInfo);
  xrandr.bind("XRRFreeOutputInfo", a.XRRFreeOutputInfo);
  xrandr.bind("XRRGetOutputProperty", a.XRRGetOutputProperty);
  xrandr.bind("XRRGetCrtcGammaSize", a.XRRGetCrtcGammaSize);
  xrandr.bind("XRRGetCrtcGamma", a.XRRGetCrtcGamma);
  xrandr.bind("XRRAllocGamma", a.XRRAllocGamma);
  xrandr.bind("XRRSetCrtcGamma", a.XRRSetCrtcGamma);
  xrandr.bind("XRRFreeGamma", a.XRRFreeGamma);
  const std::string& missing = !x11.missing().empty() ? x11.missing() : xrandr.missing();
  if (!missing.empty()) {
    // XSetIOErrorExitHandler came with libX11 1.7; without it a lost server
    // would end the program.
    loaded.why = "the X libraries lack " + missing;
    return loaded;
  }
  a.XInitThreads();  // before any other call; each thread has its own display
  a.XSetErrorHandler(on_x_error);
  a.XSetIOErrorHandler(on_x_io_error);
  return loaded;
}

}  // namespace

const Api* load(std::string& why) {
  static const Loaded loaded = [] {
    Loaded result = load_once();
    if (result.why.empty()) kLog.debug("loaded libX11 and libXrandr");
    return result;
  }();
  why = loaded.why;
  return loaded.why.empty() ? &loaded.api : nullptr;
}

std::unique_ptr<Connection> Connection::open(const Api& api, std::string& why) {
  Display* display = api.XOpenDisplay(nullptr);
  if (display == nullptr) {
    why = kNoDisplay;
    return nullptr;
  }
  std::unique_ptr<Connection> connection(new Connection(api, display));
  api.XSetIOErrorExitHandler(display, &Connection::on_io_exit, connection.get());
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!api.XRRQueryExtension(display, &connection->event_base_, &error_base) ||
      !api.XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
    why = connection->lost() ? "the X server went away" : "the X server has no RandR 1.2";
    return nullptr;
  }
  return connection;
}

Connection::~Connection() {
  api_.XCloseDisplay(display_);
}

void Connection::on_io_exit(Display* /*display*/, void* connection) {
  static_cast<Connection*>(connection)->lost_.store(true);
}

ErrorTrap::ErrorTrap() : outer_(trap) {
  trap = this;
}

ErrorTrap::~ErrorTrap() {
  trap = outer_;
}

}  // namespace ambrelle::x11
