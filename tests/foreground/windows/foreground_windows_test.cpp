// The Windows watcher's real calls under Wine: its hooks are set, the window
// in front is found and its program named, a window of this program does not
// count as being in front, and the watcher stops cleanly. What Wine's
// SHQueryUserNotificationState answers is not asserted (it is not Windows'
// shell); the full-screen rule on the shell's answers is foreground_test.cpp's
// business.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foreground/foreground.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

struct Search {
  DWORD process_id;
  HWND found = nullptr;
};

BOOL CALLBACK find_window(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
  search->found = window;
  return FALSE;
}

TEST(ForegroundWindowsTest, NamesAnotherProgramInFrontButNotThisOne) {
  // Wine's own notepad, in front.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION notepad{};
  wchar_t command[] = L"notepad.exe";
  ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &notepad));
  WaitForInputIdle(notepad.hProcess, 10000);
  Search search{notepad.dwProcessId};
  for (int i = 0; i < 100 && GetForegroundWindow() != search.found; ++i) {
    if (search.found == nullptr) EnumWindows(find_window, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) SetForegroundWindow(search.found);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(search.found, nullptr);
  ASSERT_EQ(GetForegroundWindow(), search.found);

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
    EXPECT_EQ(seen.front().process, "notepad.exe");
  }
  watcher->reset();

  // With a window of ours in front, nothing is.
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"LumoForegroundTest";
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND ours = CreateWindowExW(0, L"LumoForegroundTest", L"panel", WS_POPUP | WS_VISIBLE, 0, 0, 300,
                              200, nullptr, nullptr, instance, nullptr);
  ASSERT_NE(ours, nullptr);
  SetForegroundWindow(ours);
  ASSERT_EQ(GetForegroundWindow(), ours);
  seen.clear();
  watcher = watch_foreground([&](const Foreground& front) {
    std::lock_guard lock(mutex);
    seen.push_back(front);
    changed.notify_all();
  });
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), Foreground{});
  }
  watcher->reset();
  DestroyWindow(ours);
  UnregisterClassW(L"LumoForegroundTest", instance);
  TerminateProcess(notepad.hProcess, 0);
  WaitForSingleObject(notepad.hProcess, 5000);
  CloseHandle(notepad.hThread);
  CloseHandle(notepad.hProcess);
}

}  // namespace
}  // namespace ambrelle
