#include "framework/windows/main_loop.hpp"

#include <system_error>

#include "support/log.hpp"

namespace ambrelle::win {
namespace {

inline constexpr log::Target kLog{"ambrelle_framework::windows"};

}  // namespace

MainLoop::MainLoop() : main_thread_(GetCurrentThreadId()) {}

bool MainLoop::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    wake = !wake_posted_;
    wake_posted_ = true;
  }
  if (wake && !PostMessageW(wake_window_, kTaskMessage, 0, 0)) {
    kLog.error("could not wake the main loop: {}",
               std::system_category().message(static_cast<int>(GetLastError())));
  }
  return true;
}

void MainLoop::run_tasks() {
  // Taken all at once: a task may run a modal loop (a message box) that
  // comes back here for the tasks posted meanwhile.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    wake_posted_ = false;
  }
  for (auto& task : batch) task();
}

int MainLoop::run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return exit_code_;
}

void MainLoop::quit(int code) {
  exit_code_ = code;
  PostQuitMessage(0);
}

void MainLoop::close() {
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    left.swap(tasks_);
  }
  // Callers waiting on these get their answers.
  for (auto& task : left) task();
}

}  // namespace ambrelle::win
