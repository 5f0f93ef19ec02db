#pragma once
// Runs a real Windows framework on the test's thread (the main thread, as in
// the program) while a script drives it from another thread, and records
// what its hooks hear.

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/windows/windows_framework.hpp"

namespace ambrelle::win::testing {

struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
  std::vector<TrayClick> clicks;
  std::vector<int> exits;
  std::vector<Invocation> commands;
};

inline FrameworkHooks recording_hooks(Heard& heard) {
  FrameworkHooks hooks;
  hooks.on_window_event = [&heard](const std::string& label, WindowEvent event) {
    std::lock_guard lock(heard.mutex);
    heard.window_events.emplace_back(label, event);
  };
  hooks.on_tray_click = [&heard](TrayClick click) {
    std::lock_guard lock(heard.mutex);
    heard.clicks.push_back(click);
  };
  hooks.on_exit = [&heard](int code) {
    std::lock_guard lock(heard.mutex);
    heard.exits.push_back(code);
  };
  hooks.on_command = [&heard](Invocation call) {
    std::lock_guard lock(heard.mutex);
    heard.commands.push_back(std::move(call));
  };
  return hooks;
}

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

}  // namespace ambrelle::win::testing
