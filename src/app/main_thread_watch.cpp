#include "app/main_thread_watch.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>


namespace ambrelle {

namespace {

// The answers of all probes, in one place made once: a probe's task marks its
// number answered, or the loop gone when it is dropped unrun. One mutex and
// one condition for the whole watch, instead of new synchronisation objects
// for every probe.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t answered = 0;  // guarded by mutex
  bool gone = false;           // guarded by mutex
};

class ProbeTask {
 public:
  ProbeTask(std::shared_ptr<Answers> answers, std::uint64_t number)
      : answers_(std::move(answers)), number_(number) {}
  ProbeTask(const ProbeTask&) = delete;
  ProbeTask& operator=(const ProbeTask&) = delete;
  ~ProbeTask() { settle(/*ran=*/false); }
  void run() { settle(/*ran=*/true); }

 private:
  void settle(bool ran) {
    if (settled_) return;
    settled_ = true;
    {
      std::lock_guard lock(answers_->mutex);
      if (ran) {
        answers_->answered = number_;
      } else {
        answers_->gone = true;
      }
    }
    answers_->changed.notify_all();
  }

  std::shared_ptr<Answers> answers_;
  std::uint64_t number_;
  bool settled_ = false;
};

}  // namespace

WatchClock WatchClock::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration pause) { std::this_thread::sleep_for(pause); }};
}


Result<std::unique_ptr<MainThreadWatch>> MainThreadWatch::start(PostToMainThread post) {
  std::unique_ptr<MainThreadWatch> watch(new MainThreadWatch());
  auto started = watch->worker_.start("lumo-mainthread-watch", [post = std::move(post)](Worker::Context& context) {
    WatchClock clock{[] { return std::chrono::steady_clock::now(); },
                     [&context](std::chrono::steady_clock::duration pause) {
                       const auto due = std::chrono::steady_clock::now() + pause;
                       while (context.wait_until(due) && std::chrono::steady_clock::now() < due) {
                       }
                     }};
    auto stopping = [&context] { return context.stopping(); };
    watch_main_thread([&](std::function<void()> task) { return !stopping() && post(std::move(task)); },
                      clock, stopping);
  });
  if (!started) return fail(started.error());
  return watch;
}

void watch_main_thread(const PostToMainThread& post, const WatchClock& clock,
                       const std::function<bool()>& stopping) {
  auto answers = std::make_shared<Answers>();
  for (std::uint64_t number = 1;; ++number) {
    clock.sleep(std::chrono::seconds(1));
    const auto sent = clock.now();
    auto task = std::make_shared<ProbeTask>(answers, number);
    if (!post([task] { task->run(); })) return;
    task.reset();  // the loop holds it now; dropping it unrun says the loop is gone
    {
      std::unique_lock lock(answers->mutex);
      const auto settled = [&] { return answers->answered >= number || answers->gone; };
      if (stopping) {
        // A loop that has ended may keep the probe unrun until it is torn
        // down: look up from the wait now and then.
        while (!answers->changed.wait_for(lock, std::chrono::milliseconds(100), settled)) {
          if (stopping()) return;
        }
      } else {
        answers->changed.wait(lock, settled);
      }
      if (answers->answered < number) return;
    }
    const auto took = clock.now() - sent;
    if (took >= kMainThreadPatience) warn_main_thread_late(took);
  }
}

}  // namespace ambrelle
