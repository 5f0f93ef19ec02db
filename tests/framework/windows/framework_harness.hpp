#pragma once
// Runs a real Windows framework on the test's thread (the main thread, as in
// the program) while a script drives it from another thread, and records
// what it tells the program.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/windows/windows_framework.hpp"

namespace ambrelle::win::testing {

// What the framework told the program, from whichever thread it came on. A
// test whose program also acts on an event overrides its method.
struct Heard : FrameworkEvents {
  virtual ~Heard() = default;

  void on_command(Invocation call) override {
    std::lock_guard lock(mutex);
    commands.push_back(std::move(call));
  }
  void on_window_event(const std::string& label, WindowEvent event) override {
    std::lock_guard lock(mutex);
    window_events.emplace_back(label, event);
  }
  void on_exit(int code) override {
    std::lock_guard lock(mutex);
    exits.push_back(code);
  }
  void on_tray_click(TrayClick click) override {
    std::lock_guard lock(mutex);
    clicks.push_back(click);
  }
  void on_tray_scroll(int notches) override {
    std::lock_guard lock(mutex);
    scrolls.push_back(notches);
  }
  void on_shortcut(const KeyChord& chord) override {
    std::lock_guard lock(mutex);
    shortcuts.push_back(chord);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
  std::vector<TrayClick> clicks;
  std::vector<int> scrolls;
  std::vector<KeyChord> shortcuts;
  std::vector<int> exits;
  std::vector<Invocation> commands;
};

// Runs the loop until `script` (on its own thread) is done, then asks it to
// exit with 0 unless the script did so itself. The loop's exit code.
inline int run_script(Framework& framework, std::function<void()> script) {
  std::thread worker;
  const int code = framework.run([&] {
    worker = std::thread([&] {
      script();
      (void)framework.request_exit(0);
    });
  });
  worker.join();
  return code;
}

inline HWND window_titled(const std::wstring& title) {
  return FindWindowW(L"AmbrelleWindow", title.c_str());
}

// The first top-level window of `class_name` that `process` owns, visible
// or not (`visible_only`); nothing when there is none. Tests run side by
// side, each with windows of the same classes.
inline HWND window_of(const wchar_t* class_name, DWORD process = GetCurrentProcessId(),
                      bool visible_only = false) {
  struct Search {
    std::wstring_view class_name;
    DWORD process;
    bool visible_only;
    HWND found;
  } search{class_name, process, visible_only, nullptr};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (s.class_name != name || owner != s.process || (s.visible_only && !IsWindowVisible(w)))
          return TRUE;
        s.found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The framework's hidden window, which the shell's notifications reach.
inline HWND message_window(DWORD process = GetCurrentProcessId()) {
  return window_of(L"AmbrelleMessages", process);
}

// Lets the loop handle what was posted to it before this call.
inline void settle(Framework& framework) {
  std::mutex mutex;
  std::condition_variable done;
  bool ran = false;
  if (!framework.post([&] {
        std::lock_guard lock(mutex);
        ran = true;
        done.notify_all();
      })) {
    return;
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return ran; });
}

// A native popup menu on screen, any process's, as the user sees it. Wine
// keeps a menu's items in the process that made it: another process sees
// the window only.
struct NativeMenu {
  HWND window = nullptr;
  std::vector<std::wstring> items;  // separators as empty texts
  std::wstring default_item;        // the bold one
};

// The menu `process` shows, once it is on screen.
inline std::optional<NativeMenu> wait_for_menu(std::chrono::milliseconds limit,
                                               DWORD process = GetCurrentProcessId()) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The visible one: a process may keep hidden menu windows about.
    if (HWND window = window_of(L"#32768", process, true)) {
      auto menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
      NativeMenu found{window, {}, {}};
      for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[256] = {};
        if ((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) == 0)
          GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        found.items.emplace_back(text);
      }
      const UINT by_default = GetMenuDefaultItem(menu, TRUE, 0);
      if (by_default != static_cast<UINT>(-1) && by_default < found.items.size())
        found.default_item = found.items[by_default];
      return found;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Chooses the menu's `n`th item that is not a separator (from 0) from the
// keyboard, as a user would: down the items (the arrows pass over
// separators), then Enter.
inline void choose(HWND menu, int n) {
  auto key = [&](WPARAM k) {
    PostMessageW(menu, WM_KEYDOWN, k, 0);
    PostMessageW(menu, WM_KEYUP, k, 0xC0000000);
  };
  for (int i = 0; i <= n; ++i) key(VK_DOWN);
  key(VK_RETURN);
}

inline void choose(const NativeMenu& menu, const std::wstring& text) {
  int n = 0;
  for (const std::wstring& item : menu.items) {
    if (item == text) break;
    if (!item.empty()) ++n;
  }
  choose(menu.window, n);
}

}  // namespace ambrelle::win::testing
