// The display-change listener on Windows: a hidden top-level window (message-
// only windows do not receive broadcasts) with its own message loop.

#include <windows.h>
#include <dbt.h>

#include <system_error>

#include "app/display_events.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::display_events"};
constexpr wchar_t kClassName[] = L"LumoDisplayEvents";

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == WM_DISPLAYCHANGE || (message == WM_DEVICECHANGE && wparam == DBT_DEVNODES_CHANGED)) {
    auto* events = reinterpret_cast<DisplayEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (events != nullptr) events->displays_moved();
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

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  HWND window = nullptr;
  if (instance != nullptr && RegisterClassW(&window_class) != 0) {
    window = CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  }
  if (window == nullptr) {
    kLog.warn("display change events unavailable ({}); polling only",
              std::system_category().message(static_cast<int>(GetLastError())));
    return;
  }
  // The queue exists now (the window made it), so a stop posted from here on arrives.
  listening(true);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
  UnregisterClassW(kClassName, instance);
}

void DisplayEvents::stop() { PostThreadMessageW(listener_->thread_id, WM_QUIT, 0, 0); }

}  // namespace ambrelle
