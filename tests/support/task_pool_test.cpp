/*
 * Runs tasks through a pool and uses a mutex with a condition variable as a gate to control when
 * they finish. The cases cover destruction with work still queued, one blocked task beside a quick
 * one, and a pool without threads.
 */
#include "support/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, TheEndFinishesWhatWasQueuedAndJoins) {
  std::atomic<int> ran{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  {
    auto pool = TaskPool::start("test-pool", 2).value();
    // Both threads wait at the gate; the rest queue up behind them.
    for (int i = 0; i < 10; ++i) {
      pool->run([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
        ++ran;
      });
    }
    {
      // The gate must open before the pool's scope ends: its destructor waits for tasks that
      // cannot finish while `open` is false.
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }  // joins only after every queued task ran
  EXPECT_EQ(ran, 10);
}

TEST(TaskPoolTest, ALongTaskHoldsOnlyItsOwnThread) {
  auto pool = TaskPool::start("test-pool", 2).value();
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false, quick_done = false;
  pool->run([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
  });
  pool->run([&] {
    std::lock_guard lock(mutex);
    quick_done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  // Waiting releases the mutex, which the quick task needs. Were it stuck behind the long one,
  // this would fail after 10 seconds instead of hanging.
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return quick_done; }));
  released = true;
  changed.notify_all();
}

TEST(TaskPoolTest, WithoutThreadsTasksRunAtOnceOnTheCaller) {
  auto pool = TaskPool::inline_pool();
  std::thread::id where;
  // The task has finished when run() returns, so `where` needs no lock.
  pool->run([&] { where = std::this_thread::get_id(); });
  EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace ambrelle
