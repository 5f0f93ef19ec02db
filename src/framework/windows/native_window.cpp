// Threading model: see native_window.hpp. The window procedure runs on the
// main thread and finds its NativeWindow in the window's user data.

#include "framework/windows/native_window.hpp"

#include <dwmapi.h>
#include <windowsx.h>

#include <cmath>
#include <system_error>

#include "framework/windows/dpi.hpp"
#include "framework/windows/windows_framework.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle::win {
namespace {

constexpr const wchar_t* kWindowClass = L"AmbrelleWindow";
// Resize frame of the frameless settings window, logical pixels.
constexpr int kResizeFrame = 6;
// An Escape this recent closed the popover that hides now: the close is the
// document's answer to the key, a command's round trip later.
constexpr ULONGLONG kKeyboardCloseMs = 1000;

Rect to_rect(const RECT& r) {
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

int scaled(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / static_cast<double>(kBaseDpi)));
}

// The numbers shown on each monitor ("identify-<n>-<m>"): never activated,
// and the mouse goes through them.
bool is_identify(const WindowOptions& o) {
  return o.label.starts_with("identify-");
}

// The settings document's page colour in the scheme Windows gives apps, for
// the resize frame around it (with the document's own theme, ui/styles
// tokens.css --bg, as long as it follows the system's).
COLORREF page_colour() {
  DWORD light = 1, size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light != 0 ? RGB(0xF3, 0xF3, 0xF3) : RGB(0x1F, 0x1F, 0x23);
}

struct Styles {
  DWORD style;
  DWORD ex_style;
};

// Frameless everywhere: the documents draw their own title bar (settings)
// or card (popovers, identify numbers).
Styles styles_for(const WindowOptions& o) {
  Styles s{WS_POPUP | WS_CLIPCHILDREN, 0};
  if (o.resizable) s.style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  if (!o.skip_taskbar) s.style |= WS_SYSMENU | WS_MINIMIZEBOX;
  if (o.skip_taskbar)
    s.ex_style |= WS_EX_TOOLWINDOW;  // off the taskbar and Alt+Tab
  else
    s.ex_style |= WS_EX_APPWINDOW;
  if (o.always_on_top) s.ex_style |= WS_EX_TOPMOST;
  // The page shows through where the document paints nothing: the window
  // keeps no surface of its own for the webview to sit on. Not for the
  // identify numbers: they let the mouse through, which takes WS_EX_LAYERED,
  // and a layered window without a redirection surface shows nothing at all.
  // They keep a surface, so their document shows (its see-through margin
  // does not: per-pixel transparency and click-through do not combine for a
  // windowed webview).
  if (o.transparent && !is_identify(o)) s.ex_style |= WS_EX_NOREDIRECTIONBITMAP;
  return s;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* window = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->handle(hwnd, message, wparam, lparam);
}

}  // namespace

HINSTANCE module_instance() {
  return GetModuleHandleW(nullptr);
}

std::string last_error() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

std::optional<Monitor> describe_monitor(HMONITOR handle) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (handle == nullptr || !GetMonitorInfoW(handle, &info)) return std::nullopt;
  Monitor m;
  m.name = narrow(info.szDevice);
  m.area = to_rect(info.rcMonitor);
  m.work_area = to_rect(info.rcWork);
  m.scale_factor = monitor_dpi(handle) / static_cast<double>(kBaseDpi);
  return m;
}

bool opens_from_tray(const WindowOptions& o) {
  return o.skip_taskbar && !is_identify(o);
}

Status register_window_class() {
  WNDCLASSEXW windows{};
  windows.cbSize = sizeof windows;
  windows.style = CS_HREDRAW | CS_VREDRAW;
  windows.lpfnWndProc = &window_proc;
  windows.hInstance = module_instance();
  windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windows.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&windows) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("cannot register the window class: " + last_error());
  }
  return {};
}

Status NativeWindow::create() {
  const UINT dpi = primary_monitor_dpi();
  const Styles s = styles_for(options_);
  const int width = scaled(options_.width, dpi);
  const int height = scaled(options_.height, dpi);
  int x = 0, y = 0;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) {
    x = info.rcWork.left;
    y = info.rcWork.top;
    if (options_.centered) {
      x += (info.rcWork.right - info.rcWork.left - width) / 2;
      y += (info.rcWork.bottom - info.rcWork.top - height) / 2;
    }
  }
  hwnd_ = CreateWindowExW(s.ex_style, kWindowClass, widen(options_.title).c_str(), s.style, x, y,
                          width, height, nullptr, nullptr, module_instance(), this);
  if (hwnd_ == nullptr)
    return fail("cannot create the window " + options_.label + ": " + last_error());
  if (options_.shadow && !options_.transparent) {
    // The system draws its shadow around a frameless window that keeps a
    // sliver of frame for the compositor.
    const MARGINS margins{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(hwnd_, &margins);
  }
  return {};
}

void NativeWindow::destroy() {
  if (hwnd_ == nullptr) return;
  destroying_ = true;
  document_.reset();
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

Status NativeWindow::show() {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    // An empty window would hide the message behind it, and could not be
    // closed: the tray's menu stands in for the popovers.
    if (owner_.has_nothing_to_show(*this)) {
      owner_.refused_to_show(options_.label);
      return fail("the " + options_.label + " window has nothing to show");
    }
    last_key_ = 0;
    const bool activate = !is_identify(options_);
    ShowWindow(hwnd_, activate ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (options_.always_on_top) {
      SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | (activate ? 0 : SWP_NOACTIVATE));
    }
    if (document_) document_->set_visible(true);
    return {};
  });
}

Status NativeWindow::hide() {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    const bool by_escape = closing_by_escape();
    last_key_ = 0;
    // While the popover is still the foreground window, so that the shell
    // may take the focus.
    if (by_escape) owner_.give_focus_to_tray();
    ShowWindow(hwnd_, SW_HIDE);
    if (document_) document_->set_visible(false);
    return {};
  });
}

// A tray popover that has the focus and hides right after the document saw
// Escape: the user dismissed it from the keyboard. One that hides because it
// lost the focus leaves the focus where it went.
bool NativeWindow::closing_by_escape() const {
  return opens_from_tray(options_) && !losing_focus_ && IsWindowVisible(hwnd_) &&
         last_key_ == VK_ESCAPE && GetTickCount64() - last_key_at_ < kKeyboardCloseMs;
}

void NativeWindow::key_down(UINT key) {
  last_key_ = key;
  last_key_at_ = GetTickCount64();
}

void NativeWindow::withdraw() {
  if (hwnd_ == nullptr || !IsWindowVisible(hwnd_)) return;
  ShowWindow(hwnd_, SW_HIDE);
  if (document_) document_->set_visible(false);
}

RECT NativeWindow::document_bounds() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  if (options_.resizable && !IsZoomed(hwnd_)) {
    const int frame = resize_frame(window_dpi(hwnd_));
    InflateRect(&r, -frame, -frame);
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
  }
  return r;
}

Status NativeWindow::focus() {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    // Not a window that stayed hidden (nothing to show): activating it would
    // take the focus from what the user sees.
    if (!IsWindowVisible(hwnd_)) return {};
    SetForegroundWindow(hwnd_);
    if (document_) {
      document_->focus();
    } else {
      SetFocus(hwnd_);
    }
    return {};
  });
}

Status NativeWindow::unminimize() {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return {};
  });
}

Status NativeWindow::close() {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    owner_.forget(options_.label);
    destroy();
    return {};
  });
}

Result<bool> NativeWindow::visible() {
  return loop_.on_loop([&]() -> Result<bool> {
    if (auto ok = alive(); !ok) return fail(ok.error());
    return IsWindowVisible(hwnd_) != FALSE;
  });
}

Result<Size> NativeWindow::outer_size() {
  return loop_.on_loop([&]() -> Result<Size> {
    if (auto ok = alive(); !ok) return fail(ok.error());
    RECT r{};
    if (!GetWindowRect(hwnd_, &r)) return fail("cannot read the window's size: " + last_error());
    return Size{r.right - r.left, r.bottom - r.top};
  });
}

Status NativeWindow::set_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
    return fail("the size is not a size");
  }
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    const UINT dpi = window_dpi(hwnd_);
    if (!SetWindowPos(hwnd_, nullptr, 0, 0, scaled(width, dpi), scaled(height, dpi),
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail("cannot resize the window: " + last_error());
    }
    return {};
  });
}

Status NativeWindow::set_physical_size(Size size) {
  if (size.width < 0 || size.height < 0) return fail("the size is not a size");
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    if (!SetWindowPos(hwnd_, nullptr, 0, 0, size.width, size.height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail("cannot resize the window: " + last_error());
    }
    return {};
  });
}

Status NativeWindow::set_position(std::int32_t x, std::int32_t y) {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    if (!SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail("cannot move the window: " + last_error());
    }
    return {};
  });
}

Result<double> NativeWindow::scale_factor() {
  return loop_.on_loop([&]() -> Result<double> {
    if (auto ok = alive(); !ok) return fail(ok.error());
    return window_dpi(hwnd_) / static_cast<double>(kBaseDpi);
  });
}

Result<std::optional<Monitor>> NativeWindow::current_monitor() {
  return loop_.on_loop([&]() -> Result<std::optional<Monitor>> {
    if (auto ok = alive(); !ok) return fail(ok.error());
    return describe_monitor(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
  });
}

Status NativeWindow::set_ignore_mouse(bool ignore) {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    const LONG_PTR bits = WS_EX_TRANSPARENT | WS_EX_LAYERED;
    ex = ignore ? (ex | bits) : (ex & ~bits);
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex);
    // A layered window shows nothing until it is given its opacity.
    if (ignore) SetLayeredWindowAttributes(hwnd_, 0, 255, LWA_ALPHA);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
  });
}

Status NativeWindow::emit(std::string_view event, std::string_view payload) {
  return loop_.on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    // Before its document is there a window has nobody to tell; the document
    // asks for the state when it starts.
    if (!document_) return {};
    return document_->post_event(event, payload);
  });
}

LRESULT NativeWindow::hit_test(LPARAM lparam) const {
  if (IsZoomed(hwnd_)) return HTCLIENT;
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return resize_hit(Size{r.right - r.left, r.bottom - r.top},
                    POINT{GET_X_LPARAM(lparam) - r.left, GET_Y_LPARAM(lparam) - r.top},
                    resize_frame(window_dpi(hwnd_)));
}

LRESULT NativeWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      owner_.window_event(options_.label, WindowEvent::CloseRequested);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE && !destroying_) {
        losing_focus_ = true;
        owner_.window_event(options_.label, WindowEvent::FocusLost);
        losing_focus_ = false;
      }
      break;
    case WM_SIZE:
      if (document_) document_->resize();
      break;
    case WM_MOVE:
      if (document_) document_->moved();
      break;
    case WM_GETMINMAXINFO:
      if (options_.min_size) {
        const UINT dpi = window_dpi(hwnd);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize.x = scaled(options_.min_size->width, dpi);
        limits->ptMinTrackSize.y = scaled(options_.min_size->height, dpi);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NCCALCSIZE:
      // No system frame, from the window's creation on: the client area is
      // the whole window (a maximised window keeps inside the monitor's work
      // area).
      if (options_.resizable) {
        RECT* proposed = wparam == TRUE ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0]
                                        : reinterpret_cast<RECT*>(lparam);
        if (IsZoomed(hwnd)) {
          const int frame = system_metric_for_dpi(SM_CXFRAME, window_dpi(hwnd)) +
                            system_metric_for_dpi(SM_CXPADDEDBORDER, window_dpi(hwnd));
          InflateRect(proposed, -frame, -frame);
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (options_.resizable && hwnd_ != nullptr) return hit_test(lparam);
      break;
    case WM_ERASEBKGND:
      if (options_.transparent) return 1;
      if (options_.resizable) {
        // The resize frame around the webview, in the page's colour.
        RECT client{};
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(page_colour());
        FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
        DeleteObject(brush);
        return 1;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int resize_frame(UINT dpi) {
  return scaled(kResizeFrame, dpi);
}

LRESULT resize_hit(Size size, POINT point, int frame) {
  const int corner = 2 * frame;
  const bool left = point.x < frame, right = point.x >= size.width - frame;
  const bool top = point.y < frame, bottom = point.y >= size.height - frame;
  // Near a corner along either edge that meets there.
  const bool near_left = point.x < corner, near_right = point.x >= size.width - corner;
  const bool near_top = point.y < corner, near_bottom = point.y >= size.height - corner;
  if ((top && near_left) || (left && near_top)) return HTTOPLEFT;
  if ((top && near_right) || (right && near_top)) return HTTOPRIGHT;
  if ((bottom && near_left) || (left && near_bottom)) return HTBOTTOMLEFT;
  if ((bottom && near_right) || (right && near_bottom)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

}  // namespace ambrelle::win
