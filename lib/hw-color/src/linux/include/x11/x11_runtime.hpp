#pragma once
// libX11 and libXrandr, loaded when first needed rather than linked, so that
// a run without an X display (or with simulated displays) maps neither
// library. The colour backend, the display-change listener, the global
// shortcuts and the foreground watcher all go through here; it also owns
// Xlib's process-wide error handlers, which must be the same for all of them:
// - a protocol error (a request the server refused) is logged at debug and
//   counted for the thread that waits for it (ErrorTrap), never fatal;
// - a broken connection marks its Connection lost instead of ending the
//   process, as Xlib's default handlers would; Xlib then answers every call
//   on that display at once, and its owner drops it and opens a new one.
//
// Threading: load() may be called from any thread; the calls it returns are
// fixed from then on. Each thread uses its own Connection.
//
// Include last: Xlib defines macros (Status, Bool, None) that clash with
// ordinary names.

#include <atomic>
#include <memory>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace ambrelle::x11 {

// The calls we make, bound from the libraries.
struct Api {
  // libX11
  decltype(&::XInitThreads) XInitThreads = nullptr;
  decltype(&::XOpenDisplay) XOpenDisplay = nullptr;
  decltype(&::XCloseDisplay) XCloseDisplay = nullptr;
  decltype(&::XSetErrorHandler) XSetErrorHandler = nullptr;
  decltype(&::XSetIOErrorHandler) XSetIOErrorHandler = nullptr;
  decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler = nullptr;
  decltype(&::XSync) XSync = nullptr;
  decltype(&::XPending) XPending = nullptr;
  decltype(&::XEventsQueued) XEventsQueued = nullptr;
  decltype(&::XNextEvent) XNextEvent = nullptr;
  decltype(&::XInternAtom) XInternAtom = nullptr;
  decltype(&::XFree) XFree = nullptr;
  decltype(&::XGrabKey) XGrabKey = nullptr;
  decltype(&::XUngrabKey) XUngrabKey = nullptr;
  decltype(&::XKeysymToKeycode) XKeysymToKeycode = nullptr;
  decltype(&::XkbSetDetectableAutoRepeat) XkbSetDetectableAutoRepeat = nullptr;
  decltype(&::XSelectInput) XSelectInput = nullptr;
  decltype(&::XGetWindowProperty) XGetWindowProperty = nullptr;
  // libXrandr
  decltype(&::XRRQueryExtension) XRRQueryExtension = nullptr;
  decltype(&::XRRQueryVersion) XRRQueryVersion = nullptr;
  decltype(&::XRRSelectInput) XRRSelectInput = nullptr;
  decltype(&::XRRUpdateConfiguration) XRRUpdateConfiguration = nullptr;
  decltype(&::XRRGetScreenResourcesCurrent) XRRGetScreenResourcesCurrent = nullptr;
  decltype(&::XRRFreeScreenResources) XRRFreeScreenResources = nullptr;
  decltype(&::XRRGetOutputInfo) XRRGetOutputInfo = nullptr;
  decltype(&::XRRFreeOutputInfo) XRRFreeOutputInfo = nullptr;
  decltype(&::XRRGetOutputProperty) XRRGetOutputProperty = nullptr;
  decltype(&::XRRGetCrtcGammaSize) XRRGetCrtcGammaSize = nullptr;
  decltype(&::XRRGetCrtcGamma) XRRGetCrtcGamma = nullptr;
  decltype(&::XRRAllocGamma) XRRAllocGamma = nullptr;
  decltype(&::XRRSetCrtcGamma) XRRSetCrtcGamma = nullptr;
  decltype(&::XRRFreeGamma) XRRFreeGamma = nullptr;
};

// Connection::open's reason when no server answers at DISPLAY.
inline constexpr const char* kNoDisplay = "no X display to connect to";

// The calls, or nullptr when a library or one of its calls is missing; then
// `why` says what (the first attempt decides for the whole process).
const Api* load(std::string& why);

// One connection to the X server named by DISPLAY, with RandR.
class Connection {
 public:
  // Nothing, with the reason in `why`, when the display does not open or
  // has no RandR 1.2 (per-CRTC gamma and output properties).
  static std::unique_ptr<Connection> open(const Api& api, std::string& why);
  ~Connection();  // after a loss this only frees the memory
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  // RandR's first event number on this server.
  int event_base() const { return event_base_; }
  // The server went away; the connection answers nothing any more.
  bool lost() const { return lost_.load(); }

 private:
  Connection(const Api& api, Display* display) : api_(api), display_(display) {}
  static void on_io_exit(Display* display, void* connection);

  const Api& api_;
  Display* display_;
  int event_base_ = 0;
  std::atomic<bool> lost_{false};  // set on the thread that uses the connection
};

// Counts the protocol errors this thread is told of while the trap lives;
// XSync before reading, so that the answers to every request are in.
class ErrorTrap {
 public:
  ErrorTrap();
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  int errors() const { return errors_; }
  // Those that were BadAccess: another client holds what was asked for.
  int refused() const { return refused_; }
  // Xlib's error handler tells the trap of its thread.
  void note(int error_code) {
    ++errors_;
    if (error_code == BadAccess) ++refused_;
  }

 private:
  int errors_ = 0;
  int refused_ = 0;
  ErrorTrap* outer_;
};

}  // namespace ambrelle::x11
