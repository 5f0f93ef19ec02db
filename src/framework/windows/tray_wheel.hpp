#pragma once
// The mouse wheel over the notification-area icon. The shell tells an icon of
// the pointer's moves and clicks but never of the wheel, so while the pointer
// is over the icon a low-level mouse hook listens: installed when the icon's
// callback brings WM_MOUSEMOVE, removed as soon as the hook sees the pointer
// outside the icon's rectangle, or at the next tick of a one-second timer
// that finds no news since the last one and the pointer elsewhere (a leave
// the hook never saw: the system dropped it, the pointer was warped, the
// desktop was locked). While the pointer is anywhere else no hook runs, so
// the desktop's mouse input never passes through this process.
//
// Threading: main thread only. The system calls a low-level hook on the
// thread that installed it, from within that thread's message loop, and
// skips a hook that answers slowly: the hook procedure decides from what it
// holds (the icon's rectangle, asked when the hover began) and posts the
// rest to the loop. One hook per thread: the pointer is over one icon at a
// time.

#include <windows.h>

#include <functional>
#include <optional>

#include "framework/framework.hpp"

namespace ambrelle::win {

// Whole notches from a wheel's deltas (WHEEL_DELTA a notch, away from the
// user positive). High-resolution wheels send parts of a notch, which add up
// until they make one; a turn the other way starts from nothing, so the first
// notch back is a whole notch of travel, not what was left of the other way.
class WheelNotches {
 public:
  int take(int delta);
  void reset() { partial_ = 0; }

 private:
  int partial_ = 0;  // less than a notch, of the current direction
};

// The hook's calls to the system, so tests can record them; each empty one is
// the system's own.
struct MouseHookCalls {
  std::function<HHOOK(HOOKPROC)> hook;  // SetWindowsHookExW(WH_MOUSE_LL, …)
  std::function<BOOL(HHOOK)> unhook;    // UnhookWindowsHookEx
};

class TrayWheel {
 public:
  // The timer's id on `window`, whose WM_TIMER for it is passed to tick().
  static constexpr UINT_PTR kTimer = 0xA7B1;

  // `icon_rect`: where the icon is, in physical pixels as the hook's points
  // are (the process is per-monitor DPI aware), nothing when the shell does
  // not say. `post` runs a closure on the loop later; `scrolled` hears the
  // notches there.
  TrayWheel(HWND window, std::function<std::optional<Rect>()> icon_rect,
            std::function<bool(std::function<void()>)> post, std::function<void(int)> scrolled,
            MouseHookCalls calls = {});
  ~TrayWheel();
  TrayWheel(const TrayWheel&) = delete;
  TrayWheel& operator=(const TrayWheel&) = delete;

  // The icon's callback brought WM_MOUSEMOVE: the pointer is over the icon.
  void hover();
  void tick();
  // The taskbar may have moved (the work area, the displays or their scale
  // changed): the rectangle is asked again.
  void taskbar_moved();
  // No more listening: the taskbar restarted, the icon is gone, the program
  // ends.
  void stop();

 private:
  static LRESULT CALLBACK hook_proc(int code, WPARAM message, LPARAM data);
  // Within the hook: whether the input is swallowed.
  bool heard(UINT message, const MSLLHOOKSTRUCT& input);

  HWND window_;
  std::function<std::optional<Rect>()> icon_rect_;
  std::function<bool(std::function<void()>)> post_;
  std::function<void(int)> scrolled_;
  MouseHookCalls calls_;
  HHOOK hook_ = nullptr;
  std::optional<Rect> rect_;  // the icon's, for this hover
  bool over_ = false;         // the pointer is over the icon, as far as the hook knows
  bool heard_ = false;        // a callback or hook event since the last tick
  bool told_no_rect_ = false;
  WheelNotches notches_;
};

}  // namespace ambrelle::win
