/*
 * Runs bodies on real threads and keeps them in a list guarded by one mutex. start() first joins
 * the threads that have finished, then adds the new one; stop() wakes the sleepers, takes the
 * whole list and joins it. A thread marks its entry as done under the same mutex as its last step.
 */
#include "shell/threads.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/thread_name.hpp"

namespace ambrelle {
namespace {

class OwnedThreads final : public Threads {
 public:
  ~OwnedThreads() override { stop(); }

  Status start(std::string name, std::function<void()> body) override {
    // Held until the entry is listed, so stop() either finds the new thread in the list or has
    // already made start() fail. The new thread cannot mark itself done before then either.
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return fail("the shell is stopping");
    reap();
    auto entry = std::make_shared<Entry>();
    try {
      // The plain pointers stay valid because an entry leaves the list for good only after its
      // thread is joined.
      entry->thread = std::thread([shared = shared_.get(), entry = entry.get(), name = std::move(name),
                                   body = std::move(body)]() mutable {
        set_current_thread_name(name);
        body();
        body = nullptr;  // whatever it held goes before the thread counts as done
        std::lock_guard finished(shared->mutex);
        entry->done = true;
      });
    } catch (const std::system_error& error) {
      return fail(std::string(error.what()));
    }
    shared_->threads.push_back(std::move(entry));
    return {};
  }

  void sleep_for(std::chrono::milliseconds duration) override {
    std::unique_lock lock(shared_->mutex);
    // The predicate ignores spurious wake-ups and returns at once if stopping began before the
    // sleep.
    shared_->stop_signal.wait_for(lock, duration, [this] { return shared_->stopping; });
  }

  void stop() override {
    std::list<std::shared_ptr<Entry>> threads;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
      // The list is taken under the lock but joined without it: a finishing thread needs the mutex
      // to set `done`, so joining while holding it would deadlock. A second stop() finds an empty
      // list.
      threads.swap(shared_->threads);
    }
    shared_->stop_signal.notify_all();
    for (auto& entry : threads) {
      if (entry->thread.joinable()) entry->thread.join();
    }
  }

 private:
  struct Entry {
    std::thread thread;
    bool done = false;  // guarded by Shared::mutex
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;                       // guarded by mutex
    std::list<std::shared_ptr<Entry>> threads;  // guarded by mutex
  };

  // Joins the threads whose bodies have ended. With the mutex held.
  void reap() {
    for (auto it = shared_->threads.begin(); it != shared_->threads.end();) {
      // Threads still running are passed over, so start() never waits for a body to finish.
      if (!(*it)->done) {
        ++it;
        continue;
      }
      (*it)->thread.join();  // only the thread's own end is left
      it = shared_->threads.erase(it);
    }
  }

  std::unique_ptr<Shared> shared_ = std::make_unique<Shared>();
};

}  // namespace

std::shared_ptr<Threads> owned_threads() { return std::make_shared<OwnedThreads>(); }

}  // namespace ambrelle
