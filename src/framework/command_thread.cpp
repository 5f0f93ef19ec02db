/*
 * Queues commands under mutex_ and hands them one at a time to the handler on the worker's thread.
 * Once refusal_ is non-empty, push() rejects with that text and loop() takes nothing more. stop()
 * sets it before joining, then rejects what is left.
 */
#include "framework/command_thread.hpp"

#include <utility>

namespace ambrelle {

CommandThread::CommandThread(std::string thread_name, std::function<void(Invocation)> handler)
    : handler_(std::move(handler)) {
  auto started = worker_.start(std::move(thread_name), [this](Worker::Context& context) { loop(context); });
  if (!started) {
    std::lock_guard lock(mutex_);
    refusal_ = "the command thread could not start: " + started.error();
  }
}

void CommandThread::stop() {
  {
    std::lock_guard lock(mutex_);
    // A start failure recorded earlier stays the reason given.
    if (refusal_.empty()) refusal_ = "Ambrelle is stopping";
  }
  worker_.stop();
  std::deque<Invocation> left;
  std::string refusal;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
    refusal = refusal_;
  }
  // Rejected with mutex_ released, so a callback that pushes again does not deadlock.
  for (auto& call : left) {
    if (call.reject) call.reject(refusal);
  }
}

void CommandThread::push(Invocation call) {
  std::string refusal;
  {
    std::lock_guard lock(mutex_);
    if (refusal_.empty()) {
      queue_.push_back(std::move(call));
    } else {
      refusal = refusal_;
    }
  }
  if (refusal.empty()) {
    worker_.ring();
  } else if (call.reject) {
    call.reject(refusal);
  }
}

void CommandThread::loop(Worker::Context& context) {
  while (context.wait()) {
    for (;;) {
      Invocation call;
      {
        std::lock_guard lock(mutex_);
        if (!refusal_.empty() || queue_.empty()) break;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      handler_(std::move(call));
    }
  }
}

}  // namespace ambrelle
