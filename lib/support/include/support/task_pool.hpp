#pragma once
// A few threads of one name that run tasks first in, first out.
//
// Threading model: run() may be called from any thread, also from a task.
// The pool owns its threads: stop() (or the destructor) stops taking tasks,
// lets the threads finish the ones already queued and joins them, so
// whatever the tasks use must outlive that call.
// A pool made with no threads runs each task on the caller's thread at once
// (tests that want commands synchronous).
//
// The program keeps work that can take long on the network (location
// lookups, update downloads) on a pool of its own, apart from hardware
// commands, so that a dead network never delays a slider.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

namespace ambrelle {

class TaskPool {
 public:
  // Starts `threads` threads called `name`. Fails with the system's text
  // when a thread cannot start (the ones started are joined).
  static Result<std::unique_ptr<TaskPool>> start(std::string name, int threads);
  // No threads: run() runs the task at once on the caller's thread.
  static std::unique_ptr<TaskPool> inline_pool();

  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; once stop() has begun, the task is dropped.
  void run(std::function<void()> task);
  // Stops taking tasks, lets the threads finish the ones queued and joins
  // them. Idempotent; not from a task. The destructor stops too.
  void stop();

 private:
  TaskPool() = default;
  void work(const std::string& name);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;         // set by start(), joined by the destructor
};

}  // namespace ambrelle
