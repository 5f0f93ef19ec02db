#pragma once
// The notification-area icon over Shell_NotifyIconW (version 4).
//
// Threading: main thread only (the owner window's thread); the framework
// carries calls over.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/framework.hpp"
#include "support/result.hpp"

namespace ambrelle::win {

// `image` scaled to `size` × `size` by averaging the source pixels each
// target pixel covers (alpha-weighted, so transparent pixels lend no colour).
Image scaled_image(const Image& image, std::uint32_t size);

// An icon of `size` pixels made from `image`; null when the image is not
// width × height × 4 bytes or the system refuses.
HICON icon_from_image(const Image& image, int size);

// The small-icon size (SM_CXSMICON) at the primary monitor's scale.
int small_icon_size();

class TrayIcon {
 public:
  static constexpr UINT kId = 1;

  // Clicks come to `owner` as `callback` messages (version 4 layout: the
  // event in LOWORD(lParam), the position in wParam).
  TrayIcon(HWND owner, UINT callback) : owner_(owner), callback_(callback) {}
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Fails only when the image cannot be made into an icon. When the taskbar
  // is not there yet, the icon is added when it announces itself (readd).
  Status create(const Image& image, std::string_view tooltip);
  Status set_tooltip(std::string_view tooltip);
  Status set_image(const Image& image);
  // After "TaskbarCreated": Explorer (re)started and knows no icon.
  void readd();
  void remove();
  bool created() const { return created_; }
  std::optional<Rect> rect() const;

 private:
  NOTIFYICONDATAW data(UINT flags) const;
  bool add();

  HWND owner_;
  UINT callback_;
  bool created_ = false;  // create() succeeded
  bool shown_ = false;    // the shell holds the icon
  HICON icon_ = nullptr;
  std::wstring tooltip_;
};

}  // namespace ambrelle::win
