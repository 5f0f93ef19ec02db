// Threading model: the main thread owns every HWND, the tray icon and the
// WebView2 objects (WebView2 needs the thread that made it, an STA with a
// message loop). Other threads reach them only through the main loop
// (main_loop.hpp), which runs a closure there and waits for its answer. The
// window table is read from any thread under windows_mutex_; it is changed
// on the loop only. The tray wheel's mouse hook runs on the main thread too:
// the system calls it from within the loop (tray_wheel.hpp). The global
// shortcuts are hotkeys of the message window, bound on the loop and heard
// there as WM_HOTKEY (hotkeys.hpp).
//
// Without the document (the runtime missing or failed, a document that could
// not be made) no window is shown: the user is told once, at once, and the
// tray's clicks open a native menu that tells it again or quits.

#include "framework/windows/windows_framework.hpp"

#include <objbase.h>
#include <windowsx.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/command_thread.hpp"
#include "framework/windows/dpi.hpp"
#include "framework/windows/hotkeys.hpp"
#include "framework/windows/main_loop.hpp"
#include "framework/windows/native_window.hpp"
#include "framework/windows/tray_icon.hpp"
#include "framework/windows/tray_wheel.hpp"
#include "framework/windows/webview_host.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/windows/wide_text.hpp"
#include "support/worker.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows"};

// The tray's own menu.
constexpr UINT kMenuTell = 1;
constexpr UINT kMenuQuit = 2;

class WindowsFramework final : public Framework, public DocumentEvents, public WindowOwner {
 public:
  WindowsFramework(FrameworkEvents& events, WindowsOptions options)
      : events_(events), options_(std::move(options)), clicks_(GetDoubleClickTime()) {
    commands_ = std::make_unique<CommandThread>(
        "win-commands", [this](Invocation call) { events_.on_command(std::move(call)); });
  }

  ~WindowsFramework() override {
    finish();
    commands_.reset();
    if (message_window_ != nullptr) DestroyWindow(message_window_);
    UnregisterClassW(options_.message_window_class.c_str(), module_instance());
    if (com_ready_) CoUninitialize();
  }

  Status start() {
    become_dpi_aware();
    // WebView2 lives in a single-threaded apartment on this thread.
    com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    WNDCLASSEXW messages{};
    messages.cbSize = sizeof messages;
    messages.lpfnWndProc = &WindowsFramework::message_proc;
    messages.hInstance = module_instance();
    messages.lpszClassName = options_.message_window_class.c_str();
    if (!RegisterClassExW(&messages))
      return fail("cannot register the message window: " + last_error());
    if (auto registered = register_window_class(); !registered) return registered;
    // A hidden top-level window rather than a message-only one: only
    // top-level windows hear "TaskbarCreated" and the end of the session.
    message_window_ =
        CreateWindowExW(WS_EX_TOOLWINDOW, options_.message_window_class.c_str(), L"Ambrelle",
                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module_instance(), this);
    if (message_window_ == nullptr)
      return fail("cannot create the message window: " + last_error());
    loop_.wake_through(message_window_);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // An elevated process hears it only when it lets it through.
    if (taskbar_created_ != 0)
      ChangeWindowMessageFilterEx(message_window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    hotkeys_ = std::make_unique<Hotkeys>(message_window_);
    tray_ = std::make_unique<TrayIcon>(message_window_, kTrayCallbackMessage, options_.tray_shell);
    wheel_ = std::make_unique<TrayWheel>(
        message_window_, [this] { return tray_->rect(); },
        [this](std::function<void()> task) { return post(std::move(task)); },
        [this](int notches) {
          if (!ending_) events_.on_tray_scroll(notches);
        },
        options_.mouse_hook);
    if (!options_.webview_data_folder.empty()) start_runtime();
    return {};
  }

  void start_runtime() {
    RuntimeOptions runtime;
    runtime.data_folder = options_.webview_data_folder;
    runtime.loader_folder = options_.webview_loader_folder;
    runtime.runtime_keys = options_.webview_runtime_keys;
    runtime.developer_tools = options_.developer_tools;
    runtime.post = [this](std::function<void()> task) { return post(std::move(task)); };
    runtime_ = WebViewRuntime::start(runtime, [this] { runtime_settled(); });
  }

  // Framework.
  int run(std::function<void()> on_ready) override {
    if (on_ready) on_ready();
    const int code = loop_.run();
    finish();
    return code;
  }

  // Framework and DocumentEvents.
  bool post(std::function<void()> task) override { return loop_.post(std::move(task)); }

  Status request_exit(int code) override {
    if (!post([this, code] { begin_exit(code); })) return fail("the main loop has ended");
    return {};
  }


  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [label, window] : windows_) all.push_back(window);
    return all;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    return loop_.on_loop([&]() -> Result<std::shared_ptr<Window>> {
      {
        std::lock_guard lock(windows_mutex_);
        if (windows_.count(options.label) > 0)
          return fail("a window named " + options.label + " exists");
      }
      auto window = std::make_shared<NativeWindow>(*this, loop_, options);
      if (auto created = window->create(); !created) return fail(created.error());
      {
        std::lock_guard lock(windows_mutex_);
        windows_[options.label] = window;
      }
      give_document(*window);
      return std::shared_ptr<Window>(window);
    });
  }

  Result<std::vector<Monitor>> monitors() override {
    std::vector<Monitor> all;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
          if (auto m = describe_monitor(handle))
            reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*m);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    if (all.empty()) return fail("the system lists no monitor");
    return all;
  }

  Result<std::optional<Monitor>> monitor_from_point(Point physical) override {
    if (!std::isfinite(physical.x) || !std::isfinite(physical.y)) return std::optional<Monitor>();
    auto all = monitors();
    if (!all) return fail(all.error());
    for (const Monitor& m : *all) {
      const Rect& a = m.area;
      if (physical.x >= a.x && physical.y >= a.y && physical.x < a.x + a.width &&
          physical.y < a.y + a.height) {
        return std::optional<Monitor>(m);
      }
    }
    return std::optional<Monitor>();
  }

  Result<std::optional<Monitor>> primary_monitor() override {
    return describe_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  }

  void emit_all(std::string_view event, std::string_view payload) override {
    for (auto& window : windows()) (void)window->emit(event, payload);
  }

  Status create_tray(std::string_view, const Image& icon, std::string_view tooltip) override {
    return loop_.on_loop([&] { return tray_->create(icon, tooltip); });
  }
  Status set_tray_tooltip(std::string_view tooltip) override {
    return loop_.on_loop([&] { return tray_->set_tooltip(tooltip); });
  }
  Status set_tray_icon(const Image& icon) override {
    return loop_.on_loop([&] { return tray_->set_image(icon); });
  }
  std::optional<Rect> tray_rect() override {
    auto rect = loop_.on_loop([&]() -> Result<std::optional<Rect>> { return tray_->rect(); });
    return rect ? *rect : std::nullopt;
  }

  void bind_shortcuts(std::vector<KeyChord> chords,
                      std::function<void(std::vector<ShortcutState>)> done) override {
    // On the loop in the order asked; a loop that is gone binds nothing more.
    (void)post([this, chords = std::move(chords), done = std::move(done)] {
      if (ending_) return;
      done(hotkeys_->bind(chords));
    });
  }

  Result<bool> autostart_registered() override {
    auto program = executable();
    if (!program) return fail(program.error());
    return win::autostart_registered(options_.run_entry, *program);
  }
  Status set_autostart(bool enabled) override {
    auto program = executable();
    if (!program) return fail(program.error());
    return win::set_autostart(options_.run_entry, *program, enabled);
  }

  // Main thread from here on, the WindowOwner calls first.
  void window_event(const std::string& label, WindowEvent event) override {
    if (ending_) return;
    events_.on_window_event(label, event);
  }

  void forget(const std::string& label) override {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
  }

  // Whether `window` would show nothing: the runtime is missing or failed,
  // or its document could not be made. While the runtime starts, a window
  // shows and its document follows.
  bool has_nothing_to_show(const NativeWindow& window) const override {
    if (!runtime_) return false;
    if (runtime_->state() == WebViewRuntime::State::Failed) return true;
    return window.document() != nullptr && window.document()->failed();
  }

  // No tray popover can show its document: the tray's clicks open its own menu.
  bool popovers_unavailable() {
    if (!runtime_) return false;
    if (runtime_->state() == WebViewRuntime::State::Failed) return true;
    for (auto& window : windows()) {
      const auto& native = static_cast<NativeWindow&>(*window);
      if (opens_from_tray(native.options()) && has_nothing_to_show(native)) return true;
    }
    return false;
  }

  // The message about the runtime, unless it is on screen already; after the
  // caller returns, so no window operation waits on the box.
  void tell_missing() {
    if (!options_.tell_runtime_missing || telling_) return;
    telling_ = true;
    post([this] {
      const bool can_install = options_.install_runtime && !installing_ && runtime_ &&
                               runtime_->state() == WebViewRuntime::State::Failed;
      const bool install = options_.tell_runtime_missing(can_install);
      telling_ = false;
      if (install && can_install && !ending_) install_runtime();
    });
  }

  // The user asked for the runtime: installed on a thread of its own, then
  // started again.
  void install_runtime() {
    installing_ = true;
    kLog.info("installing the WebView2 runtime, as the user asked");
    // The install before this one, if any, has ended: its answer came.
    installer_ = std::make_unique<Worker>();
    Status started = installer_->start("win-webview-setup", [this](Worker::Context& context) {
      Status done = options_.install_runtime([&context] { return context.stopping(); });
      post([this, done = std::move(done)] { runtime_installed(done); });
    });
    if (!started.ok()) runtime_installed(started);
  }

  void runtime_installed(const Status& done) {
    installing_ = false;
    if (ending_) return;
    if (!done.ok()) {
      kLog.error("the WebView2 runtime could not be installed: {}", done.error());
      if (options_.tell_runtime_install_failed) options_.tell_runtime_install_failed(done.error());
      return;
    }
    kLog.info("the WebView2 runtime is installed; starting it");
    told_missing_ = false;
    start_runtime();
  }

  void tell_missing_once() {
    if (std::exchange(told_missing_, true)) return;
    tell_missing();
  }

  void refused_to_show(const std::string& label) override {
    if (runtime_->state() == WebViewRuntime::State::Failed) {
      kLog.warn("the {} window is not shown: the WebView2 runtime is not available ({})", label,
                runtime_->failure());
    } else {
      kLog.warn("the {} window is not shown: its WebView2 document could not be made", label);
    }
    tell_missing_once();
  }

  // The popover closed from the keyboard: the focus goes back to the icon,
  // and the next keyboard selection of it is a new press.
  void give_focus_to_tray() override {
    tray_->give_focus();
    clicks_.new_press();
  }

 private:
  static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsFramework*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kTaskMessage) {
        self->loop_.run_tasks();
        return 0;
      }
      if (message == WM_HOTKEY) {
        const KeyChord* chord = self->hotkeys_->pressed(wparam);
        if (chord != nullptr && !self->ending_) self->events_.on_shortcut(*chord);
        return 0;
      }
      if (message == kTrayCallbackMessage) {
        self->tray_event(LOWORD(lparam), GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        return 0;
      }
      if (message == self->taskbar_created_ && message != 0) {
        self->wheel_->stop();
        self->tray_->readd();
        return 0;
      }
      if (message == WM_TIMER && wparam == TrayWheel::kTimer) {
        self->wheel_->tick();
        return 0;
      }
      // The taskbar's scale may have changed: the icon is drawn at it. It
      // may have moved, and the icon with it.
      if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
        self->tray_->rescale();
        self->wheel_->taskbar_moved();
        return message == WM_DPICHANGED ? 0 : DefWindowProcW(hwnd, message, wparam, lparam);
      }
      if (message == WM_SETTINGCHANGE && wparam == SPI_SETWORKAREA) self->wheel_->taskbar_moved();
      if (message == WM_QUERYENDSESSION) return TRUE;
      if (message == WM_ENDSESSION) {
        if (wparam) self->end_session();
        return 0;
      }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void tray_event(UINT event, int x, int y) {
    if (event == WM_MOUSEMOVE && tray_->created()) wheel_->hover();
    const auto button = clicks_.take(event, GetTickCount64());
    if (!button || !tray_->created()) return;
    if (*button != MouseButton::Middle && popovers_unavailable()) {
      tray_menu(POINT{x, y});
      return;
    }
    events_.on_tray_click(
        TrayClick{*button, Point{static_cast<double>(x), static_cast<double>(y)}});
  }

  // In place of the popovers: what is wrong, and a way out that puts the
  // colour back like any exit.
  void tray_menu(POINT at) {
    if (menu_open_) return;
    const TrayMenuTexts texts =
        options_.tray_menu_texts ? options_.tray_menu_texts() : TrayMenuTexts{};
    menu_open_ = true;
    const UINT chosen = track_tray_menu(message_window_, at,
                                        {{kMenuTell, widen(texts.windows_unavailable), true},
                                         {0, {}, false},
                                         {kMenuQuit, widen(texts.quit), false}});
    menu_open_ = false;
    if (chosen == kMenuTell) {
      tell_missing();
    } else if (chosen == kMenuQuit) {
      begin_exit(0);
    } else if (GetKeyState(VK_ESCAPE) < 0) {
      tray_->give_focus();  // dismissed from the keyboard
    }
  }

  void begin_exit(int code) {
    if (exit_started_) return;
    exit_started_ = true;
    events_.on_exit(code);
    loop_.quit(code);
  }

  // Windows ends the logon (log-off, shutdown, restart) and may end the
  // process as soon as this returns: put the colour back now, as on quit.
  void end_session() {
    if (exit_started_) return;
    kLog.info("Windows is ending the session; putting the colour back");
    begin_exit(0);
    wheel_->stop();
    tray_->remove();
  }

  void finish() {
    if (finished_ || !loop_.on_main_thread()) return;
    finished_ = true;
    ending_ = true;
    // An install under way stops waiting; what it posts is not run.
    installer_.reset();
    loop_.close();
    std::map<std::string, std::shared_ptr<NativeWindow>> all;
    {
      std::lock_guard lock(windows_mutex_);
      all.swap(windows_);
    }
    for (auto& [label, window] : all) window->destroy();
    if (wheel_) wheel_->stop();
    if (hotkeys_) hotkeys_->release();
    if (tray_) tray_->remove();
    runtime_.reset();
  }

  Result<std::filesystem::path> executable() const {
    if (!options_.executable.empty()) return options_.executable;
    return own_executable();
  }

  // Once per window: a window made between the runtime getting ready and
  // runtime_settled() running already has its document.
  void give_document(NativeWindow& window) {
    if (!runtime_ || runtime_->state() != WebViewRuntime::State::Ready ||
        window.document() != nullptr)
      return;
    if (window.hwnd() == nullptr) return;
    DocumentSetup setup;
    setup.label = window.options().label;
    setup.route = window.options().route;
    setup.transparent = window.options().transparent;
    // Only the settings window draws a title bar of its own.
    setup.drag_regions = !setup.transparent;
    window.attach(runtime_->host(window.hwnd(), std::move(setup), *this));
  }

  void runtime_settled() {
    if (runtime_->state() == WebViewRuntime::State::Failed) {
      kLog.error("no window can be shown: the WebView2 runtime did not start: {}",
                 runtime_->failure());
      // Shown while the runtime was starting: empty for good.
      for (auto& window : windows()) static_cast<NativeWindow&>(*window).withdraw();
      tell_missing_once();
      return;
    }
    for (auto& window : windows()) give_document(static_cast<NativeWindow&>(*window));
  }

  // DocumentEvents.
  void command(Invocation call) override { commands_->push(std::move(call)); }

  RECT bounds(const std::string& label) override {
    auto found = window(label);
    return found ? static_cast<NativeWindow&>(*found).document_bounds() : RECT{};
  }

  void key_down(const std::string& label, UINT key) override {
    if (auto found = window(label)) static_cast<NativeWindow&>(*found).key_down(key);
  }

  void failed(const std::string& label) override {
    if (auto found = window(label)) static_cast<NativeWindow&>(*found).withdraw();
    tell_missing_once();
  }

  void window_op(const std::string& label, WindowOp op) override {
    auto found = window(label);
    if (!found) return;
    HWND hwnd = static_cast<NativeWindow&>(*found).hwnd();
    if (hwnd == nullptr) return;
    switch (op) {
      case WindowOp::Minimize:
        ShowWindow(hwnd, SW_MINIMIZE);
        break;
      case WindowOp::ToggleMaximize:
        ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
        break;
      case WindowOp::Close:
        window_event(label, WindowEvent::CloseRequested);
        break;
    }
  }

  FrameworkEvents& events_;
  const WindowsOptions options_;
  MainLoop loop_;
  HWND message_window_ = nullptr;  // main thread only
  UINT taskbar_created_ = 0;
  bool com_ready_ = false;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<NativeWindow>> windows_;  // guarded by windows_mutex_

  // Main thread only.
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<TrayWheel> wheel_;  // listens while the pointer is over tray_
  std::unique_ptr<Hotkeys> hotkeys_;  // the global shortcuts, on message_window_
  std::unique_ptr<WebViewRuntime> runtime_;
  TrayClicks clicks_;
  bool menu_open_ = false;
  bool telling_ = false;  // the message is on screen, or about to be
  bool exit_started_ = false;
  bool ending_ = false;
  bool finished_ = false;
  bool told_missing_ = false;
  bool installing_ = false;  // the runtime's install is under way

  std::unique_ptr<CommandThread> commands_;
  // Last: it posts to the loop until it is joined.
  std::unique_ptr<Worker> installer_;
};

}  // namespace

Result<std::unique_ptr<Framework>> make_windows_framework(FrameworkEvents& events,
                                                          WindowsOptions options) {
  auto framework = std::make_unique<WindowsFramework>(events, std::move(options));
  if (auto started = framework->start(); !started) return fail(started.error());
  return std::unique_ptr<Framework>(std::move(framework));
}

}  // namespace ambrelle::win
