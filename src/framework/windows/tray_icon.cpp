#include "framework/windows/tray_icon.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <utility>
#include <vector>

#include "framework/windows/dpi.hpp"
#include "support/log.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows::tray"};

bool high_surrogate(wchar_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

// The AND mask of an icon: a bit per pixel, rows padded to 16 bits, set
// where the screen shows through. A pixel less than half opaque counts as
// see-through.
std::vector<std::uint8_t> mask_bits(const Image& image) {
  const std::size_t stride = (image.width + 15) / 16 * 2;
  std::vector<std::uint8_t> bits(stride * image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (image.rgba[(std::size_t{y} * image.width + x) * 4 + 3] < 128)
        bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return bits;
}

}  // namespace

Image scaled_image(const Image& image, std::uint32_t size) {
  Image out{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 0)};
  if (image.width == 0 || image.height == 0 || size == 0) return out;
  const double sx = static_cast<double>(image.width) / size;
  const double sy = static_cast<double>(image.height) / size;
  for (std::uint32_t ty = 0; ty < size; ++ty) {
    for (std::uint32_t tx = 0; tx < size; ++tx) {
      // The source rectangle [x0, x1) × [y0, y1) this pixel covers.
      const double x0 = tx * sx, x1 = (tx + 1) * sx, y0 = ty * sy, y1 = (ty + 1) * sy;
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      for (auto y = static_cast<std::uint32_t>(y0); y < image.height && y < y1; ++y) {
        const double h = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (auto x = static_cast<std::uint32_t>(x0); x < image.width && x < x1; ++x) {
          const double w = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) * h;
          const std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
          const double a = p[3] * w;
          sum[0] += p[0] * a;
          sum[1] += p[1] * a;
          sum[2] += p[2] * a;
          sum[3] += a;
          area += w;
        }
      }
      std::uint8_t* q = &out.rgba[(std::size_t{ty} * size + tx) * 4];
      if (sum[3] > 0) {
        for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::lround(sum[c] / sum[3]));
      }
      q[3] = area > 0 ? static_cast<std::uint8_t>(std::lround(sum[3] / area)) : 0;
    }
  }
  return out;
}

HICON icon_from_image(const Image& image, int size) {
  if (size <= 0 || image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  const Image scaled = scaled_image(image, static_cast<std::uint32_t>(size));
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr || bits == nullptr) return nullptr;
  auto* pixels = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < scaled.rgba.size(); i += 4) {
    pixels[i + 0] = scaled.rgba[i + 2];
    pixels[i + 1] = scaled.rgba[i + 1];
    pixels[i + 2] = scaled.rgba[i + 0];
    pixels[i + 3] = scaled.rgba[i + 3];
  }
  const std::vector<std::uint8_t> and_bits = mask_bits(scaled);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, and_bits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

int small_icon_size(UINT dpi) {
  const int size = system_metric_for_dpi(SM_CXSMICON, dpi);
  return size > 0 ? size : 16;
}

UINT taskbar_dpi() {
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  HMONITOR monitor = taskbar != nullptr ? MonitorFromWindow(taskbar, MONITOR_DEFAULTTOPRIMARY)
                                        : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  return monitor_dpi(monitor);
}

std::wstring tip_text(std::wstring_view text, std::size_t capacity) {
  if (capacity == 0) return {};
  std::size_t length = std::min(text.size(), capacity - 1);
  // A pair cut in two would show as a broken character.
  if (length < text.size() && length > 0 && high_surrogate(text[length - 1])) --length;
  return std::wstring(text.substr(0, length));
}

TrayIcon::TrayIcon(HWND owner, UINT callback, TrayShell shell)
    : owner_(owner), callback_(callback), shell_(std::move(shell)) {
  if (!shell_.notify)
    shell_.notify = [](DWORD message, NOTIFYICONDATAW* d) { return Shell_NotifyIconW(message, d); };
  if (!shell_.dpi) shell_.dpi = [] { return taskbar_dpi(); };
  if (!shell_.rect) {
    // Looked up at run time: not every shell32 (older Wine) has it.
    using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
    static const auto get_rect = reinterpret_cast<GetRect>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"shell32.dll"), "Shell_NotifyIconGetRect")));
    shell_.rect = [](const NOTIFYICONIDENTIFIER* icon, RECT* rect) {
      return get_rect != nullptr ? get_rect(icon, rect) : E_NOTIMPL;
    };
  }
}

TrayIcon::~TrayIcon() {
  remove();
  if (icon_ != nullptr) DestroyIcon(icon_);
}

NOTIFYICONDATAW TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner_;
  d.uID = kId;
  d.uFlags = flags;
  d.uCallbackMessage = callback_;
  d.hIcon = icon_;
  const std::wstring tip = tip_text(tooltip_, std::size(d.szTip));
  std::wmemcpy(d.szTip, tip.c_str(), tip.size() + 1);
  return d;
}

BOOL TrayIcon::notify(DWORD message, NOTIFYICONDATAW& d) const {
  return shell_.notify(message, &d);
}

// Adds the icon whole; one the shell still holds (a "TaskbarCreated" that
// did not come from a new Explorer, or an add that went through unanswered)
// refuses the add and takes the same as a modification.
bool TrayIcon::add() {
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (!notify(NIM_ADD, d) && !notify(NIM_MODIFY, d)) return false;
  // Every add needs it; the version is not kept across adds.
  d.uVersion = NOTIFYICON_VERSION_4;
  if (!notify(NIM_SETVERSION, d)) kLog.debug("the taskbar did not take version 4 of the icon");
  shown_ = true;
  return true;
}

// Sends the members in `flags`; an icon the shell no longer holds is added
// again with everything.
bool TrayIcon::update(UINT flags) {
  if (shown_) {
    NOTIFYICONDATAW d = data(flags);
    if (notify(NIM_MODIFY, d)) return true;
    shown_ = false;
    kLog.info("the taskbar lost the tray icon; adding it again");
  }
  return add();
}

// Draws icon_ from image_ at the taskbar's scale; false when it cannot.
bool TrayIcon::render() {
  const int size = small_icon_size(shell_.dpi());
  HICON icon = icon_from_image(image_, size);
  if (icon == nullptr) return false;
  if (icon_ != nullptr) DestroyIcon(icon_);
  icon_ = icon;
  size_ = size;
  return true;
}

Status TrayIcon::create(const Image& image, std::string_view tooltip) {
  if (created_) return fail("the tray icon exists");
  image_ = image;
  if (!render()) {
    image_ = {};
    return fail("the tray image cannot be made into an icon");
  }
  tooltip_ = widen(tooltip);
  created_ = true;
  if (!add()) kLog.warn("the taskbar is not there yet; the tray icon will appear when it is");
  return {};
}

Status TrayIcon::set_tooltip(std::string_view tooltip) {
  if (!created_) return fail("there is no tray icon");
  tooltip_ = widen(tooltip);
  if (!update(NIF_TIP | NIF_SHOWTIP)) return fail("the taskbar did not take the tooltip");
  return {};
}

Status TrayIcon::set_image(const Image& image) {
  if (!created_) return fail("there is no tray icon");
  Image previous = std::exchange(image_, image);
  if (!render()) {
    image_ = std::move(previous);
    return fail("the tray image cannot be made into an icon");
  }
  if (!update(NIF_ICON)) return fail("the taskbar did not take the icon");
  return {};
}

void TrayIcon::readd() {
  if (!created_) return;
  shown_ = false;
  if (size_ != small_icon_size(shell_.dpi())) render();
  if (add()) {
    kLog.info("the taskbar came back; the tray icon is there again");
  } else {
    kLog.warn("the taskbar came back but did not take the tray icon");
  }
}

void TrayIcon::rescale() {
  if (!created_ || size_ == small_icon_size(shell_.dpi())) return;
  if (!render()) return;
  kLog.debug("the taskbar's scale changed; the tray icon is drawn at {} pixels", size_);
  if (!update(NIF_ICON)) kLog.debug("the taskbar did not take the redrawn icon");
}

void TrayIcon::give_focus() {
  if (!shown_) return;
  // The shell may take the focus from a window of ours only with our leave,
  // given while ours is the foreground window.
  DWORD shell_process = 0;
  if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr))
    GetWindowThreadProcessId(taskbar, &shell_process);
  if (shell_process != 0) AllowSetForegroundWindow(shell_process);
  NOTIFYICONDATAW d = data(0);
  if (!notify(NIM_SETFOCUS, d)) kLog.debug("the notification area did not take the focus back");
}

void TrayIcon::remove() {
  if (!shown_) return;
  NOTIFYICONDATAW d = data(0);
  notify(NIM_DELETE, d);
  shown_ = false;
}

std::optional<Rect> TrayIcon::rect() const {
  if (!shown_) return std::nullopt;
  NOTIFYICONIDENTIFIER id{};
  id.cbSize = sizeof id;
  id.hWnd = owner_;
  id.uID = kId;
  RECT r{};
  if (FAILED(shell_.rect(&id, &r)) || r.right <= r.left || r.bottom <= r.top) return std::nullopt;
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::optional<MouseButton> TrayClicks::take(UINT event, std::uint64_t now_ms) {
  switch (event) {
    case WM_LBUTTONDOWN:
      // A new gesture of the mouse: what came before is over.
      after_double_click_ = false;
      key_select_at_.reset();
      return std::nullopt;
    case WM_LBUTTONDBLCLK:
      after_double_click_ = true;
      return std::nullopt;
    case NIN_SELECT:
    case NIN_KEYSELECT: {
      if (std::exchange(after_double_click_, false)) return std::nullopt;
      const bool same_press = key_select_at_ && now_ms - *key_select_at_ < same_press_ms_;
      if (event == NIN_KEYSELECT || same_press) key_select_at_ = now_ms;
      if (same_press) return std::nullopt;
      return MouseButton::Left;
    }
    case WM_CONTEXTMENU:  // right button released, or the menu key
      return MouseButton::Right;
    case WM_MBUTTONUP:
      return MouseButton::Middle;
    default:
      return std::nullopt;
  }
}

UINT track_tray_menu(HWND owner, POINT at, const std::vector<MenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return 0;
  for (const MenuItem& item : items) {
    if (item.id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    AppendMenuW(menu, MF_STRING, item.id, item.text.c_str());
    if (item.is_default) SetMenuDefaultItem(menu, item.id, FALSE);
  }
  // The menu closes when the user clicks elsewhere only if its owner is the
  // foreground window, and the next one opens reliably only after a message
  // has reached the owner (TrackPopupMenu's remarks).
  SetForegroundWindow(owner);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const BOOL chosen = TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y,
      owner, nullptr);
  PostMessageW(owner, WM_NULL, 0, 0);
  DestroyMenu(menu);
  return static_cast<UINT>(chosen);
}

}  // namespace ambrelle::win
