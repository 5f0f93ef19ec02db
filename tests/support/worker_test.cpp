/*
 * Starts a worker thread with a body and checks how ring(), stop() and an optional interrupt
 * callback end its waits. The body loops on its Context, whose wait calls return true to carry on
 * and false once the worker is told to stop. Shared state is either atomic or guarded by a mutex,
 * and some of it is read unlocked after stop() has returned.
 */
#include "support/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

// Counts the body's wake-ups; the test waits for a count it expects.
struct Wakes {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool ended = false;

  void add() {
    // The count changes under the mutex, so a waiter in reach() cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  bool reach(int wanted) {
    std::unique_lock lock(mutex);
    // The condition is "at least", so a wake-up that came before this call counts too; the 10
    // seconds turn a lost ring into a failure instead of a hang.
    return changed.wait_for(lock, 10s, [&] { return count >= wanted; });
  }
};

TEST(WorkerTest, RingsWakeTheBodyAndNoneIsLostBeforeItWaits) {
  Wakes wakes;
  std::mutex gate;
  std::unique_lock hold(gate);  // the body waits here before its first wait
  // Declared after `wakes` and `gate`, so it is destroyed before the state its body refers to.
  Worker worker;
  ASSERT_TRUE(worker.start("test-worker", [&](Worker::Context& context) {
    { std::lock_guard pass(gate); }
    while (context.wait()) wakes.add();
    wakes.end();
  }).ok());
  worker.ring();  // before the body ever waits
  hold.unlock();
  // Reaching 1 before ringing again ties the second wake-up to the second ring.
  ASSERT_TRUE(wakes.reach(1));
  worker.ring();
  ASSERT_TRUE(wakes.reach(2));
  EXPECT_TRUE(worker.running());
  worker.stop();
  EXPECT_TRUE(wakes.ended);  // stop() returned after the body did
  EXPECT_FALSE(worker.running());
  worker.stop();  // again: nothing to do
  worker.ring();  // after the end: nothing
}

TEST(WorkerTest, StopCutsATimedWaitShortAndATimeoutIsNoStop) {
  std::atomic<int> timeouts{0};
  std::atomic<bool> told_to_stop{false};
  Worker worker;
  ASSERT_TRUE(worker.start("test-worker", [&](Worker::Context& context) {
    if (context.wait_for(1ms)) ++timeouts;  // nobody rang: the time passed
    // False comes only from the stop, since a timeout returns true as above.
    if (!context.wait_for(1h)) told_to_stop = true;
  }).ok());
  while (timeouts.load() == 0) std::this_thread::sleep_for(1ms);
  // The first timeout has been counted by now, so the stop can only meet the one-hour wait.
  const auto before = std::chrono::steady_clock::now();
  worker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1h);
  EXPECT_TRUE(told_to_stop.load());
}

TEST(WorkerTest, AnInterruptEndsAWaitElsewhere) {
  std::mutex mutex;
  std::condition_variable changed;
  bool interrupted = false;
  Worker worker;
  ASSERT_TRUE(worker.start(
                        "test-worker",
                        [&](Worker::Context&) {
                          // This body ignores its Context and sleeps on a condition of its own, so
                          // it ends only when the callback below sets the flag.
                          std::unique_lock lock(mutex);
                          changed.wait(lock, [&] { return interrupted; });
                        },
                        [&] {
                          std::lock_guard lock(mutex);
                          interrupted = true;
                          changed.notify_all();
                        })
                  .ok());
  // Returning at all shows that the callback ran, as the body could not have ended otherwise.
  worker.stop();
  EXPECT_TRUE(interrupted);
}

TEST(WorkerTest, StartsOnceAndNotAfterAStop) {
  Worker twice;
  // The body stays in wait(), so the second start() meets a worker that is still in use.
  ASSERT_TRUE(twice.start("test-worker", [](Worker::Context& context) { context.wait(); }).ok());
  EXPECT_FALSE(twice.start("test-worker", [](Worker::Context&) {}).ok());

  Worker stopped;
  stopped.stop();  // never started: stopping is still fine
  // A stop before any start still counts: the worker refuses to start afterwards.
  EXPECT_FALSE(stopped.start("test-worker", [](Worker::Context&) {}).ok());
  EXPECT_FALSE(stopped.running());
}

}  // namespace
}  // namespace ambrelle
