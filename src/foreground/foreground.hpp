#pragma once
// What is in front of the user: whether the program whose window has the
// focus fills its screen (a game, a video, a presentation), and which
// program that is. The engine keeps the colour neutral while it does.
//
// Threading model: watch_foreground() starts a watcher that owns one thread
// ("lumo-foreground"). That thread waits on what the system notifies (no
// polling) and calls the listener, with no lock of ours held, once with the
// state found at start and then each time the state changes. Destroying the
// watcher stops the thread and waits for it; the listener is not called
// afterwards.
//
// Windows: the shell's user notification state (full-screen Direct3D,
// presentation mode, or busy with the foreground window covering its
// monitor), looked at when the foreground window changes or moves. X11: the
// active window (_NET_ACTIVE_WINDOW) and its _NET_WM_STATE_FULLSCREEN, heard
// through property change events on an X connection of the watcher's own.
// On both, windows of this program (and on Windows the taskbar's) coming in
// front leave the program behind them the one reported.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle {

struct Foreground {
  bool fullscreen = false;
  // The file name of the program in front ("vlc.exe", "mpv"); empty when the
  // system does not say.
  std::string process;
  bool operator==(const Foreground&) const = default;
};

using ForegroundListener = std::function<void(const Foreground&)>;

class ForegroundWatcher {
 public:
  virtual ~ForegroundWatcher() = default;
};

// The platform's watcher. Fails with the reason when the system gives no way
// to watch (no X display, the hooks refused).
Result<std::unique_ptr<ForegroundWatcher>> watch_foreground(ForegroundListener listener);

// ---- The Windows rule, kept portable so that it is tested everywhere.

// SHQueryUserNotificationState's answers (QUERY_USER_NOTIFICATION_STATE).
enum class NotificationState : int {
  NotPresent = 1,
  Busy = 2,
  RunningD3dFullScreen = 3,
  PresentationMode = 4,
  AcceptsNotifications = 5,
  QuietTime = 6,
  App = 7,
};

struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the Windows watcher gathers about the foreground window.
struct WindowFacts {
  bool has_window = false;                 // there is a foreground window at all
  std::optional<NotificationState> state;  // nothing: the shell did not answer
  ScreenRect window;                       // the window's rectangle
  ScreenRect monitor;                      // the whole rectangle of the monitor it is on
  std::string process;                     // its program's file name, empty when unknown
};

// Full-screen Direct3D and presentation mode count as they are; "busy" (the
// shell's word for a full-screen window that is not Direct3D) only when the
// window covers its whole monitor, since the shell also says busy for other
// reasons.
Foreground foreground_from(const WindowFacts& facts);

// The last path element of a Windows or POSIX path.
std::string file_name_of(std::string_view path);

}  // namespace ambrelle
