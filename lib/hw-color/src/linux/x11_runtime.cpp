// Threading model: see x11/x11_runtime.hpp.

#include <dlfcn.h>

#include <mutex>

#include "support/log.hpp"
#include "x11/x11_runtime.hpp"

namespace ambrelle::x11 {
namespace {

constexpr log::Target kLog{"ambrelle_lib::x11"};

// The trap of the thread the handler runs on: Xlib calls it from the thread
// that reads the error, the one that owns the connection.
thread_local int* trap = nullptr;

int on_x_error(Display* /*display*/, XErrorEvent* error) {
  if (trap != nullptr) ++*trap;
  kLog.debug("the X server refused a request (code {}, error {}); carrying on", error->request_code,
             error->error_code);
  return 0;
}

// The connection broke. Xlib calls this, then the display's exit handler;
// once both return it marks the display dead and answers its calls at once.
int on_x_io_error(Display* /*display*/) {
  return 0;
}

template <typename Call>
bool bind(void* library, const char* name, Call& slot, std::string& missing) {
  slot = reinterpret_cast<Call>(dlsym(library, name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

struct Loaded {
  Api api;
  std::string why;  // empty when loaded
};

Loaded load_once() {
  Loaded loaded;
  // Never closed: the calls and Xlib's handlers stay for the process's life.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  void* xrandr = x11 != nullptr ? dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (xrandr == nullptr) {
    const char* error = dlerror();
    loaded.why = error != nullptr ? error : "libX11 or libXrandr is missing";
    return loaded;
  }
  Api& a = loaded.api;
  std::string missing;
  bind(x11, "XInitThreads", a.XInitThreads, missing);
  bind(x11, "XOpenDisplay", a.XOpenDisplay, missing);
  bind(x11, "XCloseDisplay", a.XCloseDisplay, missing);
  bind(x11, "XSetErrorHandler", a.XSetErrorHandler, missing);
  bind(x11, "XSetIOErrorHandler", a.XSetIOErrorHandler, missing);
  bind(x11, "XSetIOErrorExitHandler", a.XSetIOErrorExitHandler, missing);
  bind(x11, "XSync", a.XSync, missing);
  bind(x11, "XPending", a.XPending, missing);
  bind(x11, "XEventsQueued", a.XEventsQueued, missing);
  bind(x11, "XNextEvent", a.XNextEvent, missing);
  bind(x11, "XInternAtom", a.XInternAtom, missing);
  bind(x11, "XFree", a.XFree, missing);
  bind(xrandr, "XRRQueryExtension", a.XRRQueryExtension, missing);
  bind(xrandr, "XRRQueryVersion", a.XRRQueryVersion, missing);
  bind(xrandr, "XRRSelectInput", a.XRRSelectInput, missing);
  bind(xrandr, "XRRUpdateConfiguration", a.XRRUpdateConfiguration, missing);
  bind(xrandr, "XRRGetScreenResourcesCurrent", a.XRRGetScreenResourcesCurrent, missing);
  bind(xrandr, "XRRFreeScreenResources", a.XRRFreeScreenResources, missing);
  bind(xrandr, "XRRGetOutputInfo", a.XRRGetOutputInfo, missing);
  bind(xrandr, "XRRFreeOutputInfo", a.XRRFreeOutputInfo, missing);
  bind(xrandr, "XRRGetOutputProperty", a.XRRGetOutputProperty, missing);
  bind(xrandr, "XRRGetCrtcGammaSize", a.XRRGetCrtcGammaSize, missing);
  bind(xrandr, "XRRGetCrtcGamma", a.XRRGetCrtcGamma, missing);
  bind(xrandr, "XRRAllocGamma", a.XRRAllocGamma, missing);
  bind(xrandr, "XRRSetCrtcGamma", a.XRRSetCrtcGamma, missing);
  bind(xrandr, "XRRFreeGamma", a.XRRFreeGamma, missing);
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
  trap = &errors_;
}

ErrorTrap::~ErrorTrap() {
  trap = outer_;
}

}  // namespace ambrelle::x11
