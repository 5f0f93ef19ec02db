#pragma once
// The notification-area icon over Shell_NotifyIconW (version 4), what its
// notifications mean as the program's clicks, and the tray's own native menu.
//
// Threading: main thread only (the owner window's thread); the framework
// carries calls over.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle::win {

// `image` scaled to `size` × `size` by averaging the source pixels each
// target pixel covers (alpha-weighted, so transparent pixels lend no colour).
Image scaled_image(const Image& image, std::uint32_t size);

// An icon of `size` pixels made from `image`; null when the image is not
// width × height × 4 bytes or the system refuses. Its mask follows the alpha
// channel, for whoever draws the icon by its mask.
HICON icon_from_image(const Image& image, int size);

// The small-icon size (SM_CXSMICON) at `dpi`.
int small_icon_size(UINT dpi);

// The DPI of the monitor the taskbar is on (the primary one when there is no
// taskbar): the notification area draws its icons at that scale.
UINT taskbar_dpi();

// `text` as the tip of an icon holds it: at most `capacity` - 1 UTF-16 units,
// never ending in the first half of a surrogate pair.
std::wstring tip_text(std::wstring_view text, std::size_t capacity);

// The calls the icon makes of the system, so tests can record and script
// them; each empty one is the system's own.
struct TrayShell {
  std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notify;  // Shell_NotifyIconW
  std::function<UINT()> dpi;                                         // taskbar_dpi
  // Shell_NotifyIconGetRect (E_NOTIMPL where the shell lacks it)
  std::function<HRESULT(const NOTIFYICONIDENTIFIER* icon, RECT* rect)> rect;
};

class TrayIcon {
 public:
  static constexpr UINT kId = 1;

  // Clicks come to `owner` as `callback` messages (version 4 layout: the
  // event in LOWORD(lParam), the position in wParam).
  TrayIcon(HWND owner, UINT callback, TrayShell shell = {});
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Fails only when the image cannot be made into an icon. When the taskbar
  // is not there yet, the icon is added when it announces itself (readd) or
  // at the next change.
  Status create(const Image& image, std::string_view tooltip);
  // A change reaches the icon the shell holds; when the shell has lost it
  // (Explorer restarted unannounced), the icon is added again with it. Fails
  // when the taskbar takes neither.
  Status set_tooltip(std::string_view tooltip);
  Status set_image(const Image& image);
  // After "TaskbarCreated": Explorer (re)started, or the taskbar changed its
  // scale. An icon it still holds is updated instead of added.
  void readd();
  // The taskbar's DPI may have changed: the icon is drawn again at its size.
  void rescale();
  // Hands the keyboard focus back to the notification area, as after a
  // popover of the icon was dismissed from the keyboard.
  void give_focus();
  void remove();
  bool created() const { return created_; }
  // Where the shell draws the icon, in physical pixels (the process is
  // per-monitor DPI aware); nothing while it holds no icon or does not say.
  std::optional<Rect> rect() const;
  int icon_size() const { return size_; }

 private:
  NOTIFYICONDATAW data(UINT flags) const;
  BOOL notify(DWORD message, NOTIFYICONDATAW& data) const;
  bool add();
  bool update(UINT flags);
  bool render();

  HWND owner_;
  UINT callback_;
  TrayShell shell_;
  bool created_ = false;  // create() succeeded
  bool shown_ = false;    // the shell holds the icon
  Image image_;           // kept to draw again at another scale
  HICON icon_ = nullptr;
  int size_ = 0;  // icon_'s pixels
  std::wstring tooltip_;
};

// What the shell's notifications for a version-4 icon mean as the program's
// clicks, one per gesture. The shell sends, for
//   a left click:  WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT
//   a double click: the above, WM_LBUTTONDBLCLK, WM_LBUTTONUP, NIN_SELECT
//   Space or Enter on the focused icon: NIN_KEYSELECT (Enter: twice)
//   a right click or the menu key: (WM_RBUTTONUP), WM_CONTEXTMENU
// A selection is the left click (the first of a double click only), and a
// selection that follows a keyboard one within the double-click time, with
// no mouse press between, is the same key press.
class TrayClicks {
 public:
  // `same_press_ms`: the system's double-click time.
  explicit TrayClicks(std::uint32_t same_press_ms) : same_press_ms_(same_press_ms) {}
  // The click `event` (LOWORD of the callback's lParam) makes at `now_ms`
  // (a steady millisecond clock), if any.
  std::optional<MouseButton> take(UINT event, std::uint64_t now_ms);
  // The next keyboard selection is a new press (the focus went back to the
  // icon in between).
  void new_press() { key_select_at_.reset(); }

 private:
  std::uint32_t same_press_ms_;
  bool after_double_click_ = false;
  std::optional<std::uint64_t> key_select_at_;
};

struct MenuItem {
  UINT id = 0;  // returned when chosen; 0: a separator
  std::wstring text;
  bool is_default = false;  // drawn bold
};

// Shows a native menu of `items` at `at` (screen pixels) for the icon of
// `owner`, as the shell expects of a notification-area menu, and waits for
// the user: the id chosen, 0 when dismissed.
UINT track_tray_menu(HWND owner, POINT at, const std::vector<MenuItem>& items);

}  // namespace ambrelle::win
