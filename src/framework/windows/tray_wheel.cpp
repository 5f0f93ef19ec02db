#include "framework/windows/tray_wheel.hpp"

#include <system_error>
#include <utility>

#include "support/log.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows::tray"};

// The ticks' spacing: a leave the hook missed is noticed within two of them.
constexpr UINT kTickMs = 1000;

// The wheel whose hook this thread installed; the hook procedure has no
// other way to find it.
thread_local TrayWheel* listener = nullptr;

bool contains(const Rect& r, POINT p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

}  // namespace

int WheelNotches::take(int delta) {
  if ((delta > 0 && partial_ < 0) || (delta < 0 && partial_ > 0)) partial_ = 0;
  partial_ += delta;
  const int notches = partial_ / WHEEL_DELTA;
  partial_ -= notches * WHEEL_DELTA;
  return notches;
}

TrayWheel::TrayWheel(HWND window, std::function<std::optional<Rect>()> icon_rect,
                     std::function<bool(std::function<void()>)> post,
                     std::function<void(int)> scrolled, MouseHookCalls calls)
    : window_(window),
      icon_rect_(std::move(icon_rect)),
      post_(std::move(post)),
      scrolled_(std::move(scrolled)),
      calls_(std::move(calls)) {
  if (!calls_.hook) {
    calls_.hook = [](HOOKPROC proc) {
      return SetWindowsHookExW(WH_MOUSE_LL, proc, GetModuleHandleW(nullptr), 0);
    };
  }
  if (!calls_.unhook) calls_.unhook = [](HHOOK hook) { return UnhookWindowsHookEx(hook); };
}

TrayWheel::~TrayWheel() {
  stop();
}

void TrayWheel::hover() {
  heard_ = true;
  if (hook_ != nullptr && over_) return;
  // Asked once a hover: the shell answers across processes, too slowly for
  // every move.
  rect_ = icon_rect_();
  if (!rect_) {
    stop();
    if (!std::exchange(told_no_rect_, true))
      kLog.debug("the taskbar does not tell where the tray icon is; its wheel is not heard");
    return;
  }
  over_ = true;
  // Back over the icon before the loop got to the unhook the leave posted.
  if (hook_ != nullptr) return;
  if (listener != nullptr) listener->stop();
  hook_ = calls_.hook(&TrayWheel::hook_proc);
  if (hook_ == nullptr) {
    over_ = false;
    kLog.warn("cannot listen to the wheel over the tray icon: {}",
              std::system_category().message(static_cast<int>(GetLastError())));
    return;
  }
  listener = this;
  notches_.reset();
  SetTimer(window_, kTimer, kTickMs, nullptr);
}

void TrayWheel::tick() {
  if (hook_ == nullptr || std::exchange(heard_, false)) return;
  // Resting on the icon, the pointer sends nothing: the wheel may still come.
  POINT at{};
  if (over_ && rect_ && GetCursorPos(&at) && contains(*rect_, at)) return;
  stop();
}

void TrayWheel::taskbar_moved() {
  if (hook_ == nullptr) return;
  rect_ = icon_rect_();
  if (!rect_) stop();
}

void TrayWheel::stop() {
  if (hook_ == nullptr) return;
  calls_.unhook(hook_);
  hook_ = nullptr;
  if (listener == this) listener = nullptr;
  KillTimer(window_, kTimer);
  over_ = false;
  rect_.reset();
}

LRESULT CALLBACK TrayWheel::hook_proc(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && listener != nullptr &&
      listener->heard(static_cast<UINT>(message), *reinterpret_cast<const MSLLHOOKSTRUCT*>(data))) {
    return 1;
  }
  return CallNextHookEx(nullptr, code, message, data);
}

bool TrayWheel::heard(UINT message, const MSLLHOOKSTRUCT& input) {
  if (!over_ || !rect_) return false;
  heard_ = true;
  if (!contains(*rect_, input.pt)) {
    // Unhooked on the loop, unless the pointer is back by then.
    over_ = false;
    post_([this] {
      if (!over_) stop();
    });
    return false;
  }
  if (message != WM_MOUSEWHEEL) return false;
  const int notches = notches_.take(GET_WHEEL_DELTA_WPARAM(input.mouseData));
  if (notches != 0) post_([this, notches] { scrolled_(notches); });
  // Parts of a notch too: the taskbar must not scroll under the icon.
  return true;
}

}  // namespace ambrelle::win
