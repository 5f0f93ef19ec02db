// Threading model: the main thread owns every HWND, the tray icon and the
// WebView2 objects (WebView2 needs the thread that made it, an STA with a
// message loop). Other threads reach them only through on_loop(), which
// posts a closure and waits for its answer. The window table is read from
// any thread under windows_mutex_; it is changed on the loop only. Closures
// wait in tasks_ (guarded by tasks_mutex_) and one WM_APP message at a time
// tells the loop to run them.
//
// Without the document (the runtime missing or failed, a document that could
// not be made) no window is shown: the user is told once, at once, and the
// tray's clicks open a native menu that tells it again or quits.

#include "framework/windows/windows_framework.hpp"

#include <dwmapi.h>
#include <objbase.h>
#include <windowsx.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "framework/command_thread.hpp"
#include "framework/windows/dpi.hpp"
#include "framework/windows/tray_icon.hpp"
#include "framework/windows/webview_host.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/windows/wide_text.hpp"
#include "support/worker.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows"};

constexpr UINT kTaskMessage = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"AmbrelleWindow";
// Resize frame of the frameless settings window, logical pixels.
constexpr int kResizeFrame = 6;
// An Escape this recent closed the popover that hides now: the close is the
// document's answer to the key, a command's round trip later.
constexpr ULONGLONG kKeyboardCloseMs = 1000;
// The tray's own menu.
constexpr UINT kMenuTell = 1;
constexpr UINT kMenuQuit = 2;

HINSTANCE instance() {
  return GetModuleHandleW(nullptr);
}

std::string last_error() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

Rect to_rect(const RECT& r) {
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

int scaled(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / static_cast<double>(kBaseDpi)));
}

std::optional<Monitor> describe(HMONITOR handle) {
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

// The numbers shown on each monitor ("identify-<n>-<m>"): never activated,
// and the mouse goes through them.
bool is_identify(const WindowOptions& o) {
  return o.label.starts_with("identify-");
}

// The popovers the tray icon opens: off the taskbar, and activated.
bool opens_from_tray(const WindowOptions& o) {
  return o.skip_taskbar && !is_identify(o);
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

class WindowsFramework;

class NativeWindow final : public Window {
 public:
  NativeWindow(WindowsFramework& owner, WindowOptions options)
      : owner_(owner), options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status unminimize() override;
  Status close() override;
  Result<bool> visible() override;
  Result<Size> outer_size() override;
  Status set_size(double width, double height) override;
  Status set_physical_size(Size size) override;
  Status set_position(std::int32_t x, std::int32_t y) override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_ignore_mouse(bool ignore) override;
  Status emit(std::string_view event, std::string_view payload) override;

  // Main thread from here on.
  Status create();
  void destroy();
  HWND hwnd() const { return hwnd_; }
  const WindowOptions& options() const { return options_; }
  void attach(std::unique_ptr<DocumentHost> document) { document_ = std::move(document); }
  DocumentHost* document() const { return document_.get(); }
  // Where the webview goes: the client area, less the resize frame of a
  // resizable window that is not maximised.
  RECT document_bounds() const;
  void key_down(UINT key);
  // Hides a window shown without anything to show.
  void withdraw();
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  template <typename F>
  auto on_loop(F&& f);
  Status alive() const {
    return hwnd_ != nullptr ? Status{} : Status(fail("the window " + options_.label + " is gone"));
  }
  LRESULT hit_test(LPARAM lparam) const;
  bool closing_by_escape() const;

  WindowsFramework& owner_;
  const WindowOptions options_;
  // Main thread only.
  HWND hwnd_ = nullptr;
  std::unique_ptr<DocumentHost> document_;
  bool destroying_ = false;
  bool losing_focus_ = false;  // within the program's handling of a focus loss
  UINT last_key_ = 0;          // the last key the document reported since shown
  ULONGLONG last_key_at_ = 0;  // GetTickCount64
};

class WindowsFramework final : public Framework, private DocumentEvents {
 public:
  WindowsFramework(FrameworkEvents& events, WindowsOptions options)
      : events_(events),
        options_(std::move(options)),
        main_thread_(GetCurrentThreadId()),
        clicks_(GetDoubleClickTime()) {
    commands_ = std::make_unique<CommandThread>(
        "win-commands", [this](Invocation call) { events_.on_command(std::move(call)); });
  }

  ~WindowsFramework() override {
    finish();
    commands_.reset();
    if (message_window_ != nullptr) DestroyWindow(message_window_);
    UnregisterClassW(options_.message_window_class.c_str(), instance());
    if (com_ready_) CoUninitialize();
  }

  Status start() {
    become_dpi_aware();
    // WebView2 lives in a single-threaded apartment on this thread.
    com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    WNDCLASSEXW messages{};
    messages.cbSize = sizeof messages;
    messages.lpfnWndProc = &WindowsFramework::message_proc;
    messages.hInstance = instance();
    messages.lpszClassName = options_.message_window_class.c_str();
    if (!RegisterClassExW(&messages))
      return fail("cannot register the message window: " + last_error());
    WNDCLASSEXW windows{};
    windows.cbSize = sizeof windows;
    windows.style = CS_HREDRAW | CS_VREDRAW;
    windows.lpfnWndProc = &WindowsFramework::window_proc;
    windows.hInstance = instance();
    windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windows.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&windows) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail("cannot register the window class: " + last_error());
    }
    // A hidden top-level window rather than a message-only one: only
    // top-level windows hear "TaskbarCreated" and the end of the session.
    message_window_ =
        CreateWindowExW(WS_EX_TOOLWINDOW, options_.message_window_class.c_str(), L"Ambrelle",
                        WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance(), this);
    if (message_window_ == nullptr)
      return fail("cannot create the message window: " + last_error());
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // An elevated process hears it only when it lets it through.
    if (taskbar_created_ != 0)
      ChangeWindowMessageFilterEx(message_window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    tray_ = std::make_unique<TrayIcon>(message_window_, kTrayCallbackMessage, options_.tray_shell);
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
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    finish();
    return exit_code_;
  }

  // Framework and DocumentEvents.
  bool post(std::function<void()> task) override {
    bool wake = false;
    {
      std::lock_guard lock(tasks_mutex_);
      if (closed_) return false;
      tasks_.push_back(std::move(task));
      wake = !wake_posted_;
      wake_posted_ = true;
    }
    if (wake && !PostMessageW(message_window_, kTaskMessage, 0, 0)) {
      kLog.error("could not wake the main loop: {}", last_error());
    }
    return true;
  }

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
    return on_loop([&]() -> Result<std::shared_ptr<Window>> {
      {
        std::lock_guard lock(windows_mutex_);
        if (windows_.count(options.label) > 0)
          return fail("a window named " + options.label + " exists");
      }
      auto window = std::make_shared<NativeWindow>(*this, options);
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
          if (auto m = describe(handle))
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
    return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  }

  void emit_all(std::string_view event, std::string_view payload) override {
    for (auto& window : windows()) (void)window->emit(event, payload);
  }

  Status create_tray(std::string_view, const Image& icon, std::string_view tooltip) override {
    return on_loop([&] { return tray_->create(icon, tooltip); });
  }
  Status set_tray_tooltip(std::string_view tooltip) override {
    return on_loop([&] { return tray_->set_tooltip(tooltip); });
  }
  Status set_tray_icon(const Image& icon) override {
    return on_loop([&] { return tray_->set_image(icon); });
  }
  std::optional<Rect> tray_rect() override {
    auto rect = on_loop([&]() -> Result<std::optional<Rect>> { return tray_->rect(); });
    return rect ? *rect : std::nullopt;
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

  // Runs `f` on the loop and answers what it answered: at once on the loop
  // itself, else after waiting for the loop to get to it.
  template <typename F>
  auto on_loop(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (GetCurrentThreadId() == main_thread_) return f();
    struct Reply {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<R> value;  // guarded by mutex
    };
    auto reply = std::make_shared<Reply>();
    const bool posted = post([reply, &f] {
      R value = f();
      std::lock_guard lock(reply->mutex);
      reply->value.emplace(std::move(value));
      reply->done.notify_all();
    });
    if (!posted) return fail("the main loop has ended");
    std::unique_lock lock(reply->mutex);
    reply->done.wait(lock, [&] { return reply->value.has_value(); });
    return std::move(*reply->value);
  }

  // Main thread from here on.
  void window_event(const std::string& label, WindowEvent event) {
    if (ending_) return;
    events_.on_window_event(label, event);
  }

  void forget(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
  }

  // Whether `window` would show nothing: the runtime is missing or failed,
  // or its document could not be made. While the runtime starts, a window
  // shows and its document follows.
  bool has_nothing_to_show(const NativeWindow& window) const {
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

  // A window refused to show for want of a document.
  void refused_to_show(const std::string& label) {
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
  void give_focus_to_tray() {
    tray_->give_focus();
    clicks_.new_press();
  }

  CommandThread& commands() { return *commands_; }

 private:
  static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsFramework*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kTaskMessage) {
        self->run_tasks();
        return 0;
      }
      if (message == kTrayCallbackMessage) {
        self->tray_event(LOWORD(lparam), GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        return 0;
      }
      if (message == self->taskbar_created_ && message != 0) {
        self->tray_->readd();
        return 0;
      }
      // The taskbar's scale may have changed: the icon is drawn at it.
      if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE) {
        self->tray_->rescale();
        return message == WM_DPICHANGED ? 0 : DefWindowProcW(hwnd, message, wparam, lparam);
      }
      if (message == WM_QUERYENDSESSION) return TRUE;
      if (message == WM_ENDSESSION) {
        if (wparam) self->end_session();
        return 0;
      }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* window = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return window->handle(hwnd, message, wparam, lparam);
  }

  void run_tasks() {
    // Taken all at once: a task may run a modal loop (a message box) that
    // comes back here for the tasks posted meanwhile.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(tasks_mutex_);
      batch.swap(tasks_);
      wake_posted_ = false;
    }
    for (auto& task : batch) task();
  }

  void tray_event(UINT event, int x, int y) {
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
    exit_code_ = code;
    PostQuitMessage(0);
  }

  // Windows ends the logon (log-off, shutdown, restart) and may end the
  // process as soon as this returns: put the colour back now, as on quit.
  void end_session() {
    if (exit_started_) return;
    kLog.info("Windows is ending the session; putting the colour back");
    begin_exit(0);
    tray_->remove();
  }

  void finish() {
    if (finished_ || GetCurrentThreadId() != main_thread_) return;
    finished_ = true;
    ending_ = true;
    // An install under way stops waiting; what it posts is not run.
    installer_.reset();
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(tasks_mutex_);
      closed_ = true;
      left.swap(tasks_);
    }
    // Callers waiting on these get their answers.
    for (auto& task : left) task();
    std::map<std::string, std::shared_ptr<NativeWindow>> all;
    {
      std::lock_guard lock(windows_mutex_);
      all.swap(windows_);
    }
    for (auto& [label, window] : all) window->destroy();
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
  const DWORD main_thread_;
  HWND message_window_ = nullptr;  // main thread only
  UINT taskbar_created_ = 0;
  bool com_ready_ = false;

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by tasks_mutex_
  bool wake_posted_ = false;                 // guarded by tasks_mutex_
  bool closed_ = false;                      // guarded by tasks_mutex_

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<NativeWindow>> windows_;  // guarded by windows_mutex_

  // Main thread only.
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<WebViewRuntime> runtime_;
  TrayClicks clicks_;
  bool menu_open_ = false;
  bool telling_ = false;  // the message is on screen, or about to be
  bool exit_started_ = false;
  bool ending_ = false;
  bool finished_ = false;
  bool told_missing_ = false;
  bool installing_ = false;  // the runtime's install is under way
  int exit_code_ = 0;

  std::unique_ptr<CommandThread> commands_;
  // Last: it posts to the loop until it is joined.
  std::unique_ptr<Worker> installer_;
};

template <typename F>
auto NativeWindow::on_loop(F&& f) {
  return owner_.on_loop(std::forward<F>(f));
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
                          width, height, nullptr, nullptr, instance(), this);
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
  return on_loop([&]() -> Status {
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
  return on_loop([&]() -> Status {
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
  return on_loop([&]() -> Status {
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
  return on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return {};
  });
}

Status NativeWindow::close() {
  return on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    owner_.forget(options_.label);
    destroy();
    return {};
  });
}

Result<bool> NativeWindow::visible() {
  return on_loop([&]() -> Result<bool> {
    if (auto ok = alive(); !ok) return fail(ok.error());
    return IsWindowVisible(hwnd_) != FALSE;
  });
}

Result<Size> NativeWindow::outer_size() {
  return on_loop([&]() -> Result<Size> {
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
  return on_loop([&]() -> Status {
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
  return on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    if (!SetWindowPos(hwnd_, nullptr, 0, 0, size.width, size.height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail("cannot resize the window: " + last_error());
    }
    return {};
  });
}

Status NativeWindow::set_position(std::int32_t x, std::int32_t y) {
  return on_loop([&]() -> Status {
    if (auto ok = alive(); !ok) return ok;
    if (!SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail("cannot move the window: " + last_error());
    }
    return {};
  });
}

Result<double> NativeWindow::scale_factor() {
  return on_loop([&]() -> Result<double> {
    if (auto ok = alive(); !ok) return fail(ok.error());
    return window_dpi(hwnd_) / static_cast<double>(kBaseDpi);
  });
}

Result<std::optional<Monitor>> NativeWindow::current_monitor() {
  return on_loop([&]() -> Result<std::optional<Monitor>> {
    if (auto ok = alive(); !ok) return fail(ok.error());
    return describe(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
  });
}

Status NativeWindow::set_ignore_mouse(bool ignore) {
  return on_loop([&]() -> Status {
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
  return on_loop([&]() -> Status {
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

}  // namespace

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

Result<std::unique_ptr<Framework>> make_windows_framework(FrameworkEvents& events,
                                                          WindowsOptions options) {
  auto framework = std::make_unique<WindowsFramework>(events, std::move(options));
  if (auto started = framework->start(); !started) return fail(started.error());
  return std::unique_ptr<Framework>(std::move(framework));
}

}  // namespace ambrelle::win
