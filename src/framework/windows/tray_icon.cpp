#include "framework/windows/tray_icon.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <vector>

#include "framework/windows/dpi.hpp"
#include "framework/windows/wide_text.hpp"
#include "support/log.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows::tray"};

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
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

int small_icon_size() {
  const UINT dpi = primary_monitor_dpi();
  const int size = system_metric_for_dpi(SM_CXSMICON, dpi);
  return size > 0 ? size : 16;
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
  // The tip holds 127 characters and its terminator.
  const std::size_t length = std::min<std::size_t>(tooltip_.size(), std::size(d.szTip) - 1);
  std::wmemcpy(d.szTip, tooltip_.data(), length);
  d.szTip[length] = L'\0';
  return d;
}

bool TrayIcon::add() {
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (!Shell_NotifyIconW(NIM_ADD, &d)) return false;
  d.uVersion = NOTIFYICON_VERSION_4;
  if (!Shell_NotifyIconW(NIM_SETVERSION, &d))
    kLog.debug("the taskbar did not take version 4 of the icon");
  shown_ = true;
  return true;
}

Status TrayIcon::create(const Image& image, std::string_view tooltip) {
  if (created_) return fail("the tray icon exists");
  HICON icon = icon_from_image(image, small_icon_size());
  if (icon == nullptr) return fail("the tray image cannot be made into an icon");
  icon_ = icon;
  tooltip_ = widen(tooltip);
  created_ = true;
  if (!add()) kLog.warn("the taskbar is not there yet; the tray icon will appear when it is");
  return {};
}

Status TrayIcon::set_tooltip(std::string_view tooltip) {
  if (!created_) return fail("there is no tray icon");
  tooltip_ = widen(tooltip);
  if (!shown_) return {};
  NOTIFYICONDATAW d = data(NIF_TIP | NIF_SHOWTIP);
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return fail("the taskbar did not take the tooltip");
  return {};
}

Status TrayIcon::set_image(const Image& image) {
  if (!created_) return fail("there is no tray icon");
  HICON icon = icon_from_image(image, small_icon_size());
  if (icon == nullptr) return fail("the tray image cannot be made into an icon");
  HICON old = std::exchange(icon_, icon);
  Status status;
  if (shown_) {
    NOTIFYICONDATAW d = data(NIF_ICON);
    if (!Shell_NotifyIconW(NIM_MODIFY, &d)) status = fail("the taskbar did not take the icon");
  }
  DestroyIcon(old);
  return status;
}

void TrayIcon::readd() {
  if (!created_) return;
  shown_ = false;
  if (add()) {
    kLog.info("the taskbar came back; the tray icon is there again");
  } else {
    kLog.warn("the taskbar came back but did not take the tray icon");
  }
}

void TrayIcon::remove() {
  if (!shown_) return;
  NOTIFYICONDATAW d = data(0);
  Shell_NotifyIconW(NIM_DELETE, &d);
  shown_ = false;
}

std::optional<Rect> TrayIcon::rect() const {
  if (!shown_) return std::nullopt;
  NOTIFYICONIDENTIFIER id{};
  id.cbSize = sizeof id;
  id.hWnd = owner_;
  id.uID = kId;
  // Looked up at run time: not every shell32 (older Wine) has it.
  using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
  static const auto get_rect = reinterpret_cast<GetRect>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"shell32.dll"), "Shell_NotifyIconGetRect")));
  RECT r{};
  if (get_rect == nullptr || FAILED(get_rect(&id, &r)) || r.right <= r.left || r.bottom <= r.top) {
    return std::nullopt;
  }
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace ambrelle::win
