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
  if (wake) wake_loop();
  return true;
}

void MainLoop::wake_loop() {
  if (!PostMessageW(wake_window_, kTaskMessage, 0, 0)) {
    kLog.error("could not wake the main loop: {}",
               std::system_category().message(static_cast<int>(GetLastError())));
  }
}

void MainLoop::run_tasks() {
  {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
  }
  // One at a time: a task may run a modal loop (a message box) for as long as
  // the user leaves it open. Before such a task runs, the tasks behind it get
  // a wake of their own, so that the modal loop comes back here for them
  // instead of leaving them, and whoever waits on them, until it ends.
  for (;;) {
    std::function<void()> task;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      wake = !tasks_.empty() && !wake_posted_;
      if (wake) wake_posted_ = true;
    }
    if (wake) wake_loop();
    task();
  }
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
