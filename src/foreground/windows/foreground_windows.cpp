// The foreground watcher on Windows. Its thread sets two WinEvent hooks and
// runs a message loop for them: EVENT_SYSTEM_FOREGROUND (another window came
// in front) for every process, and EVENT_OBJECT_LOCATIONCHANGE for the
// foreground window's process only (re-set at each foreground change), which
// is how a window that goes full-screen in place is heard of. At each of
// these it asks the shell for the user notification state, and gathers the
// window's and its monitor's rectangles and its program's name; the rule
// itself is foreground_from() in the portable part.
//
// Windows of this program and the taskbar's (where the tray icon is clicked)
// do not count as being in front: the program behind them stays the one
// reported, so opening the panel over a game leaves the colour neutral.
//
// Not notified, and so not seen until the next foreground or location change:
// presentation mode switched on or off while the same window stays in front.
// No timer looks for it.

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>

#include "foreground/foreground.hpp"
#include "support/log.hpp"
#include "support/windows/wide_text.hpp"
#include "support/worker.hpp"

namespace ambrelle {
namespace {

static_assert(static_cast<int>(NotificationState::Busy) == QUNS_BUSY);
static_assert(static_cast<int>(NotificationState::RunningD3dFullScreen) ==
              QUNS_RUNNING_D3D_FULL_SCREEN);
static_assert(static_cast<int>(NotificationState::PresentationMode) == QUNS_PRESENTATION_MODE);
static_assert(static_cast<int>(NotificationState::App) == QUNS_APP);

constexpr log::Target kLog{"ambrelle_lib::foreground"};

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

ScreenRect screen_rect(const RECT& r) {
  return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
          static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
}

std::string program_file_name(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  std::string name;
  if (QueryFullProcessImageNameW(process, 0, path, &size)) {
    name = file_name_of(win::narrow(std::wstring_view(path, size)));
  }
  CloseHandle(process);
  return name;
}

// What the shell and the window manager say about `window` now; `process`
// is its program's name, found when it came in front.
WindowFacts facts_of(HWND window, const std::string& process) {
  WindowFacts facts;
  facts.has_window = window != nullptr;
  if (!facts.has_window) return facts;
  facts.process = process;
  QUERY_USER_NOTIFICATION_STATE state{};
  if (SUCCEEDED(SHQueryUserNotificationState(&state))) {
    facts.state = static_cast<NotificationState>(state);
  }
  RECT rect{};
  if (GetWindowRect(window, &rect)) facts.window = screen_rect(rect);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    facts.monitor = screen_rect(monitor.rcMonitor);
  }
  return facts;
}

// The taskbar and the tray's overflow, on every screen.
bool is_taskbar(HWND window) {
  wchar_t name[64] = {};
  const int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
  const std::wstring_view found(name, length > 0 ? static_cast<std::size_t>(length) : 0);
  for (std::wstring_view taskbar :
       {L"Shell_TrayWnd", L"Shell_SecondaryTrayWnd", L"NotifyIconOverflowWindow",
        L"TopLevelWindowForOverflowXamlIsland"}) {
    if (found == taskbar) return true;
  }
  return false;
}

class WindowsWatcher;
// The watcher whose hooks run on this thread (WinEvent callbacks carry no
// context of their own).
thread_local WindowsWatcher* hooked = nullptr;

class WindowsWatcher final : public ForegroundWatcher {
 public:
  explicit WindowsWatcher(ForegroundListener listener) : listener_(std::move(listener)) {}
  ~WindowsWatcher() override { worker_.stop(); }
  WindowsWatcher(const WindowsWatcher&) = delete;
  WindowsWatcher& operator=(const WindowsWatcher&) = delete;

  // Starts the thread and waits until its hooks are set (or failed).
  Status start() {
    auto started = worker_.start(
        "lumo-foreground", [this](Worker::Context&) { run(); },
        [this] {
          std::lock_guard lock(mutex_);
          if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        });
    if (!started) return started;
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return answered_; });
    if (!error_.empty()) return fail(error_);
    return {};
  }

 private:
  static void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child,
                                DWORD, DWORD) {
    if (hooked == nullptr) return;
    if (event == EVENT_SYSTEM_FOREGROUND) {
      hooked->follow(window);
    } else if (window == hooked->front_ && object == OBJID_WINDOW && child == CHILDID_SELF) {
      hooked->look();
    }
  }

  void run() {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue a stop can reach
    hooked = this;
    foreground_hook_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                       on_event, 0, 0, WINEVENT_OUTOFCONTEXT);
    {
      std::lock_guard lock(mutex_);
      if (foreground_hook_ == nullptr) {
        error_ = "could not hook foreground changes: " + last_error_text();
      } else {
        thread_id_ = GetCurrentThreadId();
      }
      answered_ = true;
    }
    ready_.notify_all();
    if (foreground_hook_ == nullptr) return;

    follow(GetForegroundWindow());
    if (!reported_) look();  // what was in front at start was ours: nothing is
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);

    if (location_hook_ != nullptr) UnhookWinEvent(location_hook_);
    UnhookWinEvent(foreground_hook_);
    hooked = nullptr;
  }

  // Another window is in front: listen to its process's moves instead.
  void follow(HWND window) {
    if (window != front_) {
      DWORD process_id = 0;
      if (window != nullptr) GetWindowThreadProcessId(window, &process_id);
      if (window != nullptr && (process_id == GetCurrentProcessId() || is_taskbar(window))) return;
      front_ = window;
      front_process_ = process_id != 0 ? program_file_name(process_id) : std::string();
      if (location_hook_ != nullptr) UnhookWinEvent(location_hook_);
      location_hook_ = nullptr;
      if (process_id != 0) {
        location_hook_ = SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE,
                                         nullptr, on_event, process_id, 0, WINEVENT_OUTOFCONTEXT);
        if (location_hook_ == nullptr) {
          kLog.debug("could not hook the moves of the window in front: {}", last_error_text());
        }
      }
    }
    look();
  }

  void look() {
    const Foreground now = foreground_from(facts_of(front_, front_process_));
    if (reported_ && *reported_ == now) return;
    reported_ = now;
    kLog.debug("in front: {} ({})", now.process.empty() ? "an unnamed program" : now.process,
               now.fullscreen ? "full-screen" : "windowed");
    listener_(now);
  }

  ForegroundListener listener_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool answered_ = false;  // guarded by mutex_
  std::string error_;      // guarded by mutex_
  DWORD thread_id_ = 0;    // guarded by mutex_
  // Watcher thread only.
  HWINEVENTHOOK foreground_hook_ = nullptr;
  HWINEVENTHOOK location_hook_ = nullptr;
  HWND front_ = nullptr;
  std::string front_process_;  // the program of front_, looked up once
  std::optional<Foreground> reported_;
  Worker worker_;
};

}  // namespace

Result<std::unique_ptr<ForegroundWatcher>> watch_foreground(ForegroundListener listener) {
  auto watcher = std::make_unique<WindowsWatcher>(std::move(listener));
  if (auto started = watcher->start(); !started) return fail(started.error());
  return std::unique_ptr<ForegroundWatcher>(std::move(watcher));
}

}  // namespace ambrelle
