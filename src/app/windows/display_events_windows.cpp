// The display-change listener on Windows: a hidden top-level window (message-
// only windows do not receive broadcasts) with its own message loop.
//
// Besides the display changes it hears of wake-ups: WM_POWERBROADCAST resume
// (sent to every top-level window), the console display state (a power
// setting notification the window registers for) and the session unlock (a
// session notification it registers for). Resume, unlock and display-on
// usually arrive together; the engine makes one restore of them.

#include <windows.h>
#include <dbt.h>
#include <wtsapi32.h>

#include <system_error>

#include "app/display_events.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::display_events"};
constexpr wchar_t kClassName[] = L"LumoDisplayEvents";

// The console display state as GUID_CONSOLE_DISPLAY_STATE reports it.
constexpr DWORD kDisplayOff = 0;
constexpr DWORD kDisplayOn = 1;
constexpr DWORD kDisplayUnknown = ~DWORD{0};

// What the window procedure works with; lives on the listener's stack for as
// long as the window.
struct WindowContext {
  DisplayEvents* events = nullptr;
  // The last console display state reported. The system reports the current
  // state as soon as the window registers; only a change from off to on is a
  // wake-up (dimmed to on is not: a dimmed screen keeps its settings).
  DWORD display_state = kDisplayUnknown;
};

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

void on_power_broadcast(WindowContext& context, WPARAM event, LPARAM data) {
  if (event == PBT_APMRESUMEAUTOMATIC || event == PBT_APMRESUMESUSPEND) {
    context.events->displays_woke("the system resumed from sleep");
    return;
  }
  if (event != PBT_POWERSETTINGCHANGE || data == 0) return;
  const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(data);
  if (!IsEqualGUID(setting->PowerSetting, GUID_CONSOLE_DISPLAY_STATE) ||
      setting->DataLength != sizeof(DWORD)) {
    return;
  }
  DWORD state = 0;
  CopyMemory(&state, setting->Data, sizeof(state));
  const DWORD previous = context.display_state;
  context.display_state = state;
  if (previous == kDisplayOff && state == kDisplayOn) {
    context.events->displays_woke("the screens were switched on");
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* context = reinterpret_cast<WindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (context != nullptr) {
    if (message == WM_DISPLAYCHANGE || (message == WM_DEVICECHANGE && wparam == DBT_DEVNODES_CHANGED)) {
      context->events->displays_moved();
    } else if (message == WM_POWERBROADCAST) {
      on_power_broadcast(*context, wparam, lparam);
      return TRUE;  // processed; this window never refuses a power request
    } else if (message == WM_WTSSESSION_CHANGE && wparam == WTS_SESSION_UNLOCK) {
      context->events->displays_woke("the session was unlocked");
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

struct DisplayEvents::Listener {
  DWORD thread_id = 0;
};

void DisplayEvents::ListenerDeleter::operator()(Listener* listener) const { delete listener; }

void DisplayEvents::run() {
  listener_.reset(new Listener);
  listener_->thread_id = GetCurrentThreadId();

  WindowContext context;
  context.events = this;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  HWND window = nullptr;
  if (instance != nullptr && RegisterClassW(&window_class) != 0) {
    window = CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, nullptr, nullptr, instance, &context);
  }
  if (window == nullptr) {
    kLog.warn("display change events unavailable ({}); polling only", last_error_text());
    return;
  }
  // Without these the display checks still notice a monitor that comes back,
  // but not one that merely woke with its levels reset.
  HPOWERNOTIFY display_state =
      RegisterPowerSettingNotification(window, &GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (display_state == nullptr) {
    kLog.warn("could not listen for the screens switching on ({}); a wake-up may go unnoticed",
              last_error_text());
  }
  const bool sessions = WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE;
  if (!sessions) {
    kLog.warn("could not listen for the session being unlocked ({}); an unlock may go unnoticed",
              last_error_text());
  }

  // The queue exists now (the window made it), so a stop posted from here on arrives.
  listening(true);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (sessions) WTSUnRegisterSessionNotification(window);
  if (display_state != nullptr) UnregisterPowerSettingNotification(display_state);
  DestroyWindow(window);
  UnregisterClassW(kClassName, instance);
}

void DisplayEvents::interrupt() { PostThreadMessageW(listener_->thread_id, WM_QUIT, 0, 0); }

}  // namespace ambrelle
