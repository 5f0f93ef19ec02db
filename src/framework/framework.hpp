#pragma once
// The application framework: the platform component that runs the main loop,
// hosts the windows that show the user-interface document, carries commands
// from the document and events to it, and owns the tray icon and the
// start-at-login registration. (The single instance is the program's own
// channel, app/instance_channel.hpp.)
//
// Implementations: windows/ (Win32, WebView2, Shell_NotifyIcon) and web/ (the
// simulated desktop served to a browser).
//
// Threading: run() owns the calling thread (the main thread). Every other
// method may be called from any thread; implementations carry window
// operations over to the main thread and wait for them, so no caller may hold
// a program lock while calling in (the program's lock order forbids it anyway).
// The run's events (FrameworkEvents) come on the main thread, except
// on_command, which may come on any thread the framework serves commands from.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/invocation.hpp"
#include "config/shortcuts.hpp"
#include "support/result.hpp"

namespace ambrelle {

// Screen coordinates in physical pixels.
struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Monitor {
  std::string name;  // the system's device name, such as \\.\DISPLAY1
  Rect area;
  Rect work_area;    // the area not covered by the taskbar
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

struct WindowOptions {
  std::string label;  // "panel", "menu", "settings", "identify-3-1"
  std::string route;  // the document's hash route, such as "#/panel"
  std::string title;
  double width = 0.0;  // logical pixels
  double height = 0.0;
  std::optional<Size> min_size;  // logical pixels
  bool centered = false;
  bool resizable = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status close() = 0;  // destroys the window (identify windows only)
  virtual Result<bool> visible() = 0;
  virtual Result<Size> outer_size() = 0;                       // physical pixels
  virtual Status set_size(double width, double height) = 0;    // logical pixels
  virtual Status set_physical_size(Size size) = 0;
  virtual Status set_position(std::int32_t x, std::int32_t y) = 0;  // physical pixels
  virtual Result<double> scale_factor() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Status set_ignore_mouse(bool ignore) = 0;
  // Sends an event to this window's document; `payload` is JSON text.
  virtual Status emit(std::string_view event, std::string_view payload) = 0;
};

enum class MouseButton { Left, Right, Middle };

struct TrayClick {
  MouseButton button = MouseButton::Left;
  Point position;  // physical pixels
};

// A 64 × 64 (or any size) 8-bit RGBA image, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class WindowEvent { CloseRequested, FocusLost };

// What the framework tells the program during a run. The program's object
// outlives the framework it is given to.
class FrameworkEvents {
 public:
  // A command from a window's document.
  virtual void on_command(Invocation invocation) = 0;
  // Close requests are always refused by the framework after this call: the
  // program hides the window instead.
  virtual void on_window_event(const std::string& label, WindowEvent event) = 0;
  // An exit request with its code is about to proceed.
  virtual void on_exit(int code) = 0;
  virtual void on_tray_click(TrayClick click) = 0;
  // The mouse wheel over the tray icon, where the platform tells it:
  // `notches` away from the user (positive) or towards the user (negative).
  virtual void on_tray_scroll(int notches) = 0;
  // A global shortcut that bind_shortcuts() bound was pressed.
  virtual void on_shortcut(const KeyChord& chord) { (void)chord; }

 protected:
  ~FrameworkEvents() = default;
};

// Start at login, as the system keeps it. Any thread.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Fails when it cannot tell.
  virtual Result<bool> autostart_registered() = 0;
  virtual Status set_autostart(bool enabled) = 0;
};

// Each implementation offers a factory that takes the receiver of the run's
// events, e.g.
//   Result<std::unique_ptr<WebFramework>> make_web_framework(FrameworkEvents& events, WebOptions options);
class Framework : public Autostart {
 public:
  virtual ~Framework() = default;

  // Runs the main loop on the calling thread until an exit request is carried
  // out; `on_ready` runs on the loop first. Returns the exit code.
  virtual int run(std::function<void()> on_ready) = 0;
  // Runs `task` on the main loop. False when the loop is gone.
  virtual bool post(std::function<void()> task) = 0;
  // True when the framework times the work handed to its loop and reports a
  // loop that kept it waiting (support/main_loop_watch.hpp); the program then
  // needs no watchdog thread probing the loop.
  virtual bool times_its_loop() const { return false; }
  virtual Status request_exit(int code) = 0;

  virtual std::shared_ptr<Window> window(std::string_view label) = 0;  // null when missing
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  // Word that the window `label` is about to be needed and its document
  // should get ready: a framework that makes its windows late starts making
  // this one now, without waiting for it. Any thread.
  virtual void prepare_window(std::string_view label) { (void)label; }

  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The monitor whose rectangle holds `physical` (screen pixels, as tray
  // clicks report them); nothing when the point is on no monitor.
  virtual Result<std::optional<Monitor>> monitor_from_point(Point physical) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;

  // Sends an event to every window's document; `payload` is JSON text.
  virtual void emit_all(std::string_view event, std::string_view payload) = 0;
  // Whether some window's document would take an event now, so that a
  // caller may skip building one for nobody. Any thread.
  virtual bool documents_listening() const { return true; }

  virtual Status create_tray(std::string_view id, const Image& icon, std::string_view tooltip) = 0;
  virtual Status set_tray_tooltip(std::string_view tooltip) = 0;
  virtual Status set_tray_icon(const Image& icon) = 0;
  virtual std::optional<Rect> tray_rect() = 0;

  // Makes `chords` the global keyboard shortcuts, in place of those bound
  // before (none: every one is released), and answers through `done` what
  // became of each, in the same order. Never waits for the main loop:
  // `done` comes later on the framework's own thread, or before this
  // returns. Binds nothing where the desktop offers no global shortcuts.
  // Any thread; calls are carried out in the order they are made.
  virtual void bind_shortcuts(std::vector<KeyChord> chords,
                              std::function<void(std::vector<ShortcutState>)> done) {
    done(std::vector<ShortcutState>(chords.size(), ShortcutState::Unsupported));
  }
};

}  // namespace ambrelle
