#pragma once
// The application framework on Windows: a Win32 message loop on the main
// thread, top-level windows hosting WebView2 with the user-interface
// document, the notification-area icon, start at login through the Run key,
// and the end of the user's session.
//
// Threading: the framework is made on the main thread, and run() runs there.
// Every other method may be called from any thread: window operations are
// carried to the loop (a message to a hidden window, closures queued under a
// lock) and the caller waits for their answer; on the loop they run at once.
// The run's events come on the loop, except on_command, which comes on the
// framework's command thread ("win-commands"), one command at a time, so a
// slow command never stalls the windows.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/framework.hpp"
#include "framework/windows/autostart_windows.hpp"
#include "framework/windows/tray_icon.hpp"
#include "framework/windows/tray_wheel.hpp"
#include "framework/windows/webview_host.hpp"
#include "support/result.hpp"

namespace ambrelle::win {

// The tray's own menu while no window can show the document, in the user's
// language.
struct TrayMenuTexts {
  // The first item: why nothing opens; chosen, it tells the user in full
  // (tell_runtime_missing).
  std::string windows_unavailable = "Windows unavailable: WebView2 Runtime missing\u2026";
  std::string quit = "Quit";
};

struct WindowsOptions {
  // WebView2's user-data folder; empty: no runtime is looked for and the
  // windows show without a document (tests of the windows alone).
  std::filesystem::path webview_data_folder;
  // The folder WebView2Loader.dll is loaded from; empty: this program's folder.
  std::filesystem::path webview_loader_folder;
  // Where the installed WebView2 runtime is looked for when there is no
  // loader; empty: the EdgeUpdate client keys of this machine and user.
  std::vector<RegistryKey> webview_runtime_keys;
  // Developer tools and the default context menu (debug builds only).
  bool developer_tools = false;
  // Tells the user that the windows cannot be shown (the WebView2 runtime
  // is missing or failed, or a window's document could not be made): once,
  // as soon as that is known, and again whenever the user asks through the
  // tray's menu. Runs on the loop, never within a window operation; may run
  // a modal loop. With `can_install` (the runtime is what failed, and
  // install_runtime is set) it offers to install it now, and returns
  // whether the user took the offer. Empty: no message.
  std::function<bool(bool can_install)> tell_runtime_missing;
  // Installs the WebView2 runtime, on a thread of the framework's own
  // ("win-webview-setup"); `stopping` turns true when the framework ends,
  // and the install then gives up its wait. Once it succeeds the runtime is
  // started again, and the windows get their documents without a restart.
  std::function<Status(const std::function<bool()>& stopping)> install_runtime;
  // Tells the user why the install failed; on the loop, may run a modal loop.
  std::function<void(const std::string& reason)> tell_runtime_install_failed;
  // The texts of the tray's menu while no window can be shown; asked each
  // time it opens, so they follow the language. Empty: English.
  std::function<TrayMenuTexts()> tray_menu_texts;
  // The notification area as the icon reaches it; tests record it. Empty
  // members: the system's.
  TrayShell tray_shell;
  // The low-level mouse hook that hears the wheel over the icon; tests
  // record it. Empty members: the system's.
  MouseHookCalls mouse_hook;
  RunEntry run_entry;
  std::filesystem::path executable;  // empty: this program
  // The hidden window's class name; tests that run two frameworks in one
  // process give each its own.
  std::wstring message_window_class = L"AmbrelleMessages";
};

Result<std::unique_ptr<Framework>> make_windows_framework(FrameworkEvents& events,
                                                          WindowsOptions options = {});

// The private origin the document is served from (its security policy is
// ui_assets.hpp's kDocumentPolicy).
inline constexpr const char* kDocumentOrigin = "https://ambrelle.invalid";

// The messages of the hidden window a test may send to act as the shell.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 2;

// The frame around the webview of a resizable window, in physical pixels at
// `dpi`: the window itself lies there, not the webview, so the system asks
// the window (WM_NCHITTEST) which edge the mouse is on.
int resize_frame(UINT dpi);
// Which edge or corner of a window of outer `size` a `point` (from the
// window's top-left corner) is on, for a resize frame of `frame` pixels:
// HTLEFT, HTTOPRIGHT... or HTCLIENT inside it. The corners reach twice the
// frame along each edge, so that they are easy to take.
LRESULT resize_hit(Size size, POINT point, int frame);

}  // namespace ambrelle::win
