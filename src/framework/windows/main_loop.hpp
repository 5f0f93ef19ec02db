#pragma once
// The main thread's message loop and the work other threads hand to it.
//
// Threading model: made on the main thread, which runs run(). Any thread may
// post() a closure or run one with on_loop() and wait for its answer (on the
// main thread itself it runs at once). Closures wait in a queue guarded by
// mutex_, and one kTaskMessage at a time, sent to the wake window, tells the
// loop to run them; a task that runs a modal loop does not hold up the ones
// behind it. close() refuses work from then on and runs what is
// queued, so that every caller waiting in on_loop() gets its answer.

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/result.hpp"

namespace ambrelle::win {

// Tells the wake window's procedure to call run_tasks().
inline constexpr UINT kTaskMessage = WM_APP + 1;

class MainLoop {
 public:
  MainLoop();  // on the main thread
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The window whose procedure runs the tasks; set on the main thread before
  // any other thread posts.
  void wake_through(HWND window) { wake_window_ = window; }
  bool on_main_thread() const { return GetCurrentThreadId() == main_thread_; }

  // Runs `task` on the loop later. False once the loop is closed.
  bool post(std::function<void()> task);

  // Runs `f` on the loop and answers what it answered: at once on the loop
  // itself, else after waiting for the loop to get to it.
  template <typename F>
  auto on_loop(F&& f) -> std::invoke_result_t<F&>;

  // Main thread from here on.
  // The queued tasks, for kTaskMessage.
  void run_tasks();
  // Handles messages until quit(); returns its code.
  int run();
  // Ends run() with `code` once the message at hand is handled.
  void quit(int code);
  // Takes no task from now on, and runs those that wait.
  void close();

 private:
  void wake_loop();

  const DWORD main_thread_;
  HWND wake_window_ = nullptr;
  int exit_code_ = 0;  // main thread only

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool wake_posted_ = false;                 // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
};

template <typename F>
auto MainLoop::on_loop(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return f();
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

}  // namespace ambrelle::win
