#pragma once
// The screen of an X server a test started, seen and touched from outside as
// a user would: the top-level windows shown and where, what they show, and
// the pointer moved and pressed through XTest. Include it last: Xlib defines
// macros (None, Bool, Status) that clash with ordinary names.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace ambrelle::testing {

struct ShownWindow {
  ::Window id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A picture of one window, as the X server holds it.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  // How many colours it has: a blank or unpainted window has one or two,
  // a drawn document hundreds (text is smoothed).
  std::size_t colours() const {
    std::set<unsigned> seen;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      seen.insert(unsigned{rgb[i]} << 16 | unsigned{rgb[i + 1]} << 8 | rgb[i + 2]);
    }
    return seen.size();
  }
};

class Desktop {
 public:
  // Windows come and go between XQueryTree and the calls that follow it;
  // Xlib's default handler would end the whole test at such a BadWindow, so
  // errors are ignored and the calls' own results say what failed.
  explicit Desktop(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The top-level windows shown now, with their place on the screen.
  std::vector<ShownWindow> shown() {
    std::vector<ShownWindow> found;
    ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
      if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
      if (attributes.width < 20 || attributes.height < 20) continue;
      int x = 0, y = 0;
      ::Window child = 0;
      if (XTranslateCoordinates(display_, children[i], root, 0, 0, &x, &y, &child) == 0) continue;
      found.push_back({children[i], x, y, attributes.width, attributes.height});
    }
    XFree(children);
    return found;
  }

  std::optional<ShownWindow> shown_of_width(int width) {
    for (const ShownWindow& window : shown()) {
      if (window.width == width) return window;
    }
    return std::nullopt;
  }

  // What the window shows; an empty picture when it is gone.
  Picture picture(const ShownWindow& window) {
    XImage* image = XGetImage(display_, window.id, 0, 0, static_cast<unsigned>(window.width),
                              static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    Picture picture{window.width, window.height, {}};
    picture.rgb.reserve(static_cast<std::size_t>(window.width * window.height * 3));
    for (int y = 0; y < window.height; ++y) {
      for (int x = 0; x < window.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        picture.rgb.push_back(static_cast<unsigned char>((pixel >> 16) & 0xff));
        picture.rgb.push_back(static_cast<unsigned char>((pixel >> 8) & 0xff));
        picture.rgb.push_back(static_cast<unsigned char>(pixel & 0xff));
      }
    }
    XDestroyImage(image);
    return picture;
  }

  // Moves the pointer to (x, y) on the screen and presses and releases
  // `button` there (4 and 5 are the wheel's notches up and down), through the
  // server's input path, so that whoever the pointer is over gets the events.
  bool press(int x, int y, unsigned button) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (XTestQueryExtension(display_, &event, &error, &major, &minor) == 0) return false;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
    return true;
  }

  // Whether another client holds the pointer (a menu that is up grabs it,
  // and the next press goes to that menu wherever it is made).
  bool pointer_grabbed() {
    const int grabbed = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync,
                                     GrabModeAsync, 0, 0, CurrentTime);
    if (grabbed == GrabSuccess) XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
    return grabbed == AlreadyGrabbed;
  }

 private:
  Display* display_;
};

}  // namespace ambrelle::testing
