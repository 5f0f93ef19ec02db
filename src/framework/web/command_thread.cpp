/*
 * Hands queued invocations to a handler one by one, in order of arrival, on a single worker thread
 * that sleeps while there is nothing to do.
 */
#include "framework/web/command_thread.hpp"

#include <utility>

#include "support/thread_name.hpp"

namespace ambrelle::web {

CommandThread::CommandThread(std::function<void(Invocation)> handler)
    : handler_(std::move(handler)) {
  thread_ = std::thread([this] { loop(); });
}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandThread::push(Invocation call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  wake_.notify_one();
}

void CommandThread::loop() {
  set_current_thread_name("web-commands");
  for (;;) {
    Invocation call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Tested before the queue, so stopping wins over waiting calls; a handler already running
      // still finishes, because the destructor joins.
      if (stopping_) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    handler_(std::move(call));
  }
}

}  // namespace ambrelle::web
