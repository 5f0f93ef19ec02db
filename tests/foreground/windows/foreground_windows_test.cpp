// The Windows watcher's real calls under Wine: its hooks are set, the window
// in front is found and its program named, and the watcher stops cleanly.
// What Wine's SHQueryUserNotificationState answers is not asserted (it is
// not Windows' shell); the full-screen rule on the shell's answers is
// foreground_test.cpp's business.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "foreground/foreground.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

TEST(ForegroundWindowsTest, NamesTheProgramInFrontAndStopsCleanly) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"LumoForegroundTest";
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND window = CreateWindowExW(0, L"LumoForegroundTest", L"game", WS_POPUP | WS_VISIBLE, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                nullptr, nullptr, instance, nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  ASSERT_EQ(GetForegroundWindow(), window);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Foreground> seen;
  auto watcher = watch_foreground([&](const Foreground& front) {
    std::lock_guard lock(mutex);
    seen.push_back(front);
    changed.notify_all();
  });
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  {
    // The state at start comes at once, from the watcher's thread.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front().process, "foreground_tests.exe");
  }
  watcher->reset();
  DestroyWindow(window);
  UnregisterClassW(L"LumoForegroundTest", instance);
}

}  // namespace
}  // namespace ambrelle
