#include <windows.h>

#include <mutex>
#include <string>

#include "app/program_platform.hpp"
#include "app/windows/webview_setup.hpp"
#include "config/user_folders.hpp"
#include "framework/windows/windows_framework.hpp"
#include "messages/messages.hpp"
#include "support/log.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle {
namespace {

// The handler's target; the mutex keeps a watcher from going away while the
// system's handler thread runs it.
std::mutex stop_mutex;
std::function<void()>* stop_request = nullptr;  // guarded by stop_mutex

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  {
    std::lock_guard lock(stop_mutex);
    if (stop_request == nullptr) return FALSE;
    (*stop_request)();
  }
  // A closing console ends the process when this returns: give the exit a
  // moment to put the colour back.
  if (event == CTRL_CLOSE_EVENT) Sleep(3000);
  return TRUE;
}

}  // namespace

// The desktop: tray icon and WebView2 windows. WebView2 keeps its profile
// beside the logs, under the per-user local data folder.
// Windows moves the focus to the taskbar before it tells the icon of the click.
std::chrono::milliseconds tray_click_after_focus_loss(const std::vector<std::string>&) {
  return std::chrono::milliseconds(300);
}

Result<std::unique_ptr<Framework>> make_program_framework(FrameworkEvents& events,
                                                          const std::vector<std::string>&) {
  win::WindowsOptions options;
  if (auto logs = log_folder_path()) {
    options.webview_data_folder = logs->parent_path() / "WebView2";
  } else {
    log::Target("ambrelle_lib").warn("no folder for the windows' documents: {}", logs.error());
  }
#ifndef NDEBUG
  options.developer_tools = true;
#endif
  // Rendered when the menu opens, so they follow the language of the moment.
  options.tray_menu_texts = [] {
    return win::TrayMenuTexts{render(Message::TrayWindowsUnavailable), render(Message::TrayQuit)};
  };
  options.tell_runtime_missing = [](bool can_install) {
    std::string text = render(Message::WebViewRuntimeMissing);
    if (can_install) text += "\n\n" + render(Message::WebViewRuntimeOffer);
    const UINT buttons = can_install ? MB_YESNO : MB_OK;
    return MessageBoxW(nullptr, win::widen(text).c_str(), L"Ambrelle",
                       buttons | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
  };
  // With Microsoft's setup in view, as the user asked for it.
  options.install_runtime = [](const std::function<bool()>& stopping) {
    return win::install_webview_runtime(win::default_webview_setup(), stopping);
  };
  options.tell_runtime_install_failed = [](const std::string& reason) {
    const std::wstring text = win::widen(render(Message::WebViewRuntimeInstallFailed, reason));
    MessageBoxW(nullptr, text.c_str(), L"Ambrelle", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  };
  return win::make_windows_framework(events, std::move(options));
}

namespace {

class ConsoleWatcher final : public StopRequests {
 public:
  explicit ConsoleWatcher(std::function<void()> stop) : stop_(std::move(stop)) {
    {
      std::lock_guard lock(stop_mutex);
      stop_request = &stop_;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  ~ConsoleWatcher() override { stop(); }
  // Waits out a handler that is passing a request on.
  void stop() override {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(stop_mutex);
    stop_request = nullptr;
  }

 private:
  std::function<void()> stop_;
};

}  // namespace

std::unique_ptr<StopRequests> StopRequests::watch(std::function<void()> stop) {
  return std::make_unique<ConsoleWatcher>(std::move(stop));
}

}  // namespace ambrelle
