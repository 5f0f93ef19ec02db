#include "framework/command_thread.hpp"

#include <utility>

#include "support/thread_name.hpp"

namespace ambrelle {

CommandThread::CommandThread(std::string thread_name, std::function<void(Invocation)> handler)
    : thread_name_(std::move(thread_name)), handler_(std::move(handler)) {
  thread_ = std::thread([this] { loop(); });
}

CommandThread::~CommandThread() {
  std::deque<Invocation> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(queue_);
  }
  wake_.notify_one();
  thread_.join();
  for (auto& call : left) {
    if (call.reject) call.reject("Ambrelle is stopping");
  }
}

void CommandThread::push(Invocation call) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(call));
      call = {};
    }
  }
  if (call.reject) call.reject("Ambrelle is stopping");
  wake_.notify_one();
}

void CommandThread::loop() {
  set_current_thread_name(thread_name_);
  for (;;) {
    Invocation call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    handler_(std::move(call));
  }
}

}  // namespace ambrelle
