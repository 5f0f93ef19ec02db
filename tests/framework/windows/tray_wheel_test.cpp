// The mouse wheel over the tray icon: how a wheel's deltas make notches, and
// the framework's real low-level hook under Wine, fed real input (SendInput
// for moves and the wheel, SetCursorPos for a pointer that moves without
// the hook seeing it). Wine's shell does not tell where an icon is
// (Shell_NotifyIconGetRect is not implemented), so the icon's rectangle is
// the test's; everything else is the system's.

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/windows/tray_wheel.hpp"
#include "framework/windows/windows_framework.hpp"
#include "framework_harness.hpp"
#include "testing/eventually.hpp"

namespace ambrelle::win {
namespace {

using namespace std::chrono_literals;
using ambrelle::testing::eventually;
using testing::Heard;
using testing::run_script;

TEST(WheelNotchesTest, WholeNotchesFromWholeAndPartialDeltas) {
  struct Case {
    const char* name;
    std::vector<int> deltas;
    std::vector<int> notches;  // after each delta
  };
  const std::vector<Case> cases = {
      {"a notch each way", {120, -120, 120}, {1, -1, 1}},
      {"several notches at once", {360, -240}, {3, -2}},
      {"parts add up to a notch", {40, 40, 40, 40}, {0, 0, 1, 0}},
      {"the rest of a large delta is kept", {150, 90}, {1, 1}},
      {"a turn back starts afresh", {100, -30, -90}, {0, 0, -1}},
      {"and does not spend the other way's rest", {130, -120}, {1, -1}},
      {"nothing", {0, 60, 0, 60}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WheelNotches wheel;
    std::vector<int> notches;
    for (int delta : c.deltas) notches.push_back(wheel.take(delta));
    EXPECT_EQ(notches, c.notches);
  }
}

// The hook's installs and removals, on their way to the system.
class RecordedHooks {
 public:
  MouseHookCalls calls() {
    return {[this](HOOKPROC proc) {
              HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, proc, GetModuleHandleW(nullptr), 0);
              if (hook != nullptr) ++installed_;
              return hook;
            },
            [this](HHOOK hook) {
              const BOOL removed = UnhookWindowsHookEx(hook);
              if (removed) ++removed_;
              return removed;
            }};
  }
  int installed() const { return installed_; }
  int removed() const { return removed_; }
  bool hooked() const { return installed_ > removed_; }

 private:
  std::atomic<int> installed_{0}, removed_{0};
};

// Where the shell says the icon is; nothing: it does not say.
class IconRect {
 public:
  explicit IconRect(std::optional<RECT> rect) : rect_(rect) {}
  std::function<HRESULT(const NOTIFYICONIDENTIFIER*, RECT*)> call() {
    return [this](const NOTIFYICONIDENTIFIER*, RECT* out) {
      std::lock_guard lock(mutex_);
      if (!rect_) return E_NOTIMPL;
      *out = *rect_;
      return S_OK;
    };
  }
  void set(std::optional<RECT> rect) {
    std::lock_guard lock(mutex_);
    rect_ = rect;
  }

 private:
  std::mutex mutex_;
  std::optional<RECT> rect_;  // guarded by mutex_
};

// What the rest of the desktop (the taskbar under the icon) gets of the
// wheel: a low-level hook of the test's own on a thread of its own,
// installed before the framework's, so it hears what that one lets through.
class Desktop {
 public:
  Desktop() {
    thread_ = std::thread([this] {
      MSG message;
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
      instance_ = this;
      HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &Desktop::proc, GetModuleHandleW(nullptr), 0);
      thread_id_ = GetCurrentThreadId();
      while (hook != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
      if (hook != nullptr) UnhookWindowsHookEx(hook);
    });
    EXPECT_TRUE(eventually([&] { return thread_id_.load() != 0; }, 10s));
  }
  ~Desktop() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
    instance_ = nullptr;
  }
  std::vector<int> wheel() {
    std::lock_guard lock(mutex_);
    return wheel_;
  }

 private:
  static LRESULT CALLBACK proc(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && message == WM_MOUSEWHEEL) {
      const auto& input = *reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
      std::lock_guard lock(instance_->mutex_);
      instance_->wheel_.push_back(GET_WHEEL_DELTA_WPARAM(input.mouseData));
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  static inline Desktop* instance_ = nullptr;
  std::atomic<DWORD> thread_id_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> wheel_;  // guarded by mutex_: deltas, in order
};

void send(INPUT input) {
  input.type = INPUT_MOUSE;
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

// A move the hook sees.
void move_to(POINT at) {
  INPUT input{};
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  input.mi.dx = (at.x * 65536 + 65535) / width;
  input.mi.dy = (at.y * 65536 + 65535) / height;
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  send(input);
}

void wheel(int delta) {
  INPUT input{};
  input.mi.mouseData = static_cast<DWORD>(delta);
  input.mi.dwFlags = MOUSEEVENTF_WHEEL;
  send(input);
}

// What the shell sends when the pointer moves over the icon.
void hover() {
  SendMessageW(testing::message_window(), kTrayCallbackMessage, MAKEWPARAM(60, 60),
               MAKELPARAM(WM_MOUSEMOVE, TrayIcon::kId));
}

Image solid_icon() {
  return Image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xFF)};
}

// The icon in the top-left corner, away from where the other suites' windows
// open; the wheel's points are physical pixels, as the shell's rectangle is.
constexpr RECT kIcon{40, 40, 64, 64};
constexpr POINT kOnIcon{52, 52};
constexpr POINT kBeside{200, 52};

class TrayWheelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Framework> make(std::optional<RECT> rect = kIcon) {
    icon_rect.set(rect);
    WindowsOptions options;
    options.tray_shell.rect = icon_rect.call();
    options.mouse_hook = hooks.calls();
    auto made = make_windows_framework(heard, std::move(options));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? std::move(*made) : nullptr;
  }
  std::vector<int> scrolls() {
    std::lock_guard lock(heard.mutex);
    return heard.scrolls;
  }

  Desktop desktop;  // first: its hook is the older one
  Heard heard;
  RecordedHooks hooks;
  IconRect icon_rect{std::nullopt};
};

TEST_F(TrayWheelTest, TheWheelOverTheIconIsTheProgramsAndNoHookRunsElsewhere) {
  auto framework = make(std::nullopt);
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    ASSERT_TRUE(framework->create_tray("ambrelle", solid_icon(), "Ambrelle").ok());
    SetCursorPos(kOnIcon.x, kOnIcon.y);
    hover();
    EXPECT_EQ(hooks.installed(), 0) << "the shell does not say where the icon is";
    icon_rect.set(kIcon);
    wheel(120);
    ASSERT_TRUE(eventually([&] { return desktop.wheel().size() == 1; }, 10s));
    EXPECT_EQ(hooks.installed(), 0) << "no hook before the pointer comes over the icon";

    hover();
    EXPECT_TRUE(hooks.hooked());
    for (int delta : {120, 120, -120, -240, 40, 40, 40, -60}) wheel(delta);
    ASSERT_TRUE(eventually([&] { return scrolls().size() >= 5; }, 10s));
    EXPECT_EQ(scrolls(), (std::vector<int>{1, 1, -1, -2, 1})) << "away from the user positive";
    EXPECT_EQ(desktop.wheel(), std::vector<int>{120}) << "the taskbar gets none of it";

    // Off the icon, the first move the hook sees ends the listening. (Wine's
    // GetCursorPos does not follow SendInput's moves: for the timer the
    // pointer still rests on the icon, so only the hook can end this one.)
    move_to(kBeside);
    ASSERT_TRUE(eventually([&] { return !hooks.hooked(); }, 10s));
    EXPECT_EQ(hooks.installed(), 1) << "one hook the whole hover";
    SetCursorPos(kOnIcon.x, kOnIcon.y);
    wheel(-120);
    ASSERT_TRUE(eventually([&] { return desktop.wheel().size() == 2; }, 10s));
    EXPECT_EQ(desktop.wheel().back(), -120) << "without a new hover the wheel is the desktop's";
    EXPECT_EQ(scrolls().size(), 5u);

    // A wheel the hook sees beside the icon is not the program's either.
    hover();
    SetCursorPos(kBeside.x, kBeside.y);
    wheel(120);
    ASSERT_TRUE(eventually([&] { return desktop.wheel().size() == 3; }, 10s));
    EXPECT_EQ(scrolls().size(), 5u);
    EXPECT_TRUE(eventually([&] { return !hooks.hooked(); }, 10s));
  });
}

TEST_F(TrayWheelTest, AHoverWithoutNewsEndsUnlessThePointerRestsOnTheIcon) {
  auto framework = make();
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    ASSERT_TRUE(framework->create_tray("ambrelle", solid_icon(), "Ambrelle").ok());
    // Resting on the icon: nothing moves, and the wheel may come any time.
    SetCursorPos(kOnIcon.x, kOnIcon.y);
    hover();
    ASSERT_TRUE(hooks.hooked());
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(hooks.hooked()) << "two ticks without news, the pointer still there";
    wheel(-120);
    ASSERT_TRUE(eventually([&] { return !scrolls().empty(); }, 10s));
    EXPECT_EQ(scrolls(), std::vector<int>{-1});

    // Gone without the hook seeing it (SetCursorPos moves without input).
    SetCursorPos(kBeside.x, kBeside.y);
    EXPECT_TRUE(eventually([&] { return !hooks.hooked(); }, 5s));
    EXPECT_EQ(hooks.installed(), 1);
    EXPECT_TRUE(desktop.wheel().empty());
  });
}

TEST_F(TrayWheelTest, TheRectangleFollowsTheTaskbarAndTheHookEndsWithTheIcon) {
  auto framework = make();
  ASSERT_TRUE(framework);
  run_script(*framework, [&] {
    ASSERT_TRUE(framework->create_tray("ambrelle", solid_icon(), "Ambrelle").ok());
    HWND shell_side = testing::message_window();
    SetCursorPos(kOnIcon.x, kOnIcon.y);
    hover();
    ASSERT_TRUE(hooks.hooked());
    // The taskbar moved under the resting pointer, and the icon with it.
    const RECT moved{400, 40, 424, 64};
    icon_rect.set(moved);
    SendMessageW(shell_side, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    SetCursorPos(410, 50);
    wheel(240);
    ASSERT_TRUE(eventually([&] { return !scrolls().empty(); }, 10s));
    EXPECT_EQ(scrolls(), std::vector<int>{2});
    EXPECT_TRUE(desktop.wheel().empty());

    // Explorer restarted: whatever it held is gone, the hover too.
    SendMessageW(shell_side, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_FALSE(hooks.hooked());
    hover();
    EXPECT_TRUE(hooks.hooked());
  });
  EXPECT_EQ(hooks.installed(), 2);
  EXPECT_EQ(hooks.removed(), 2) << "none left when the framework ends";
}

}  // namespace
}  // namespace ambrelle::win
