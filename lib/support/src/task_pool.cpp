/*
 * Runs tasks on a fixed set of threads, or directly in the caller when the pool has none. run()
 * queues a task under mutex_ and wakes one worker, which takes it from the front and runs it
 * unlocked. stop() lets the workers empty the queue and then joins them; a threaded pool drops
 * tasks handed over after that.
 */
#include "support/task_pool.hpp"

#include <memory>
#include <system_error>

#include "support/thread_name.hpp"

namespace ambrelle {

Result<std::unique_ptr<TaskPool>> TaskPool::start(std::string name, int threads) {
  std::unique_ptr<TaskPool> pool(new TaskPool());
  try {
    for (int i = 0; i < threads; ++i) {
      pool->threads_.emplace_back([raw = pool.get(), name] { raw->work(name); });
    }
  } catch (const std::system_error& error) {
    return fail(std::string(error.what()));  // the destructor joins the ones started
  }
  return pool;
}

std::unique_ptr<TaskPool> TaskPool::inline_pool() { return std::unique_ptr<TaskPool>(new TaskPool()); }

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that no worker can miss it between testing its condition and going
    // to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) {
    // The destructor calls stop() again after an explicit one, and finds the threads already
    // joined.
    if (thread.joinable()) thread.join();
  }
}

void TaskPool::run(std::function<void()> task) {
  if (threads_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void TaskPool::work(const std::string& name) {
  set_current_thread_name(name);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // An empty queue here means the pool is stopping; tasks still queued are run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace ambrelle
