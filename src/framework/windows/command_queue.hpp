#pragma once
// Commands from the documents, run one at a time on a thread of the
// framework's own ("win-commands"), so that a slow command never stalls the
// windows. The thread ends, and is joined, with the object; a command still
// queued then is answered with an error.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/framework.hpp"

namespace ambrelle::win {

class CommandQueue {
 public:
  explicit CommandQueue(std::function<void(Invocation)> handler);
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void push(Invocation call);

 private:
  void loop();

  std::function<void(Invocation)> handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Invocation> queue_;  // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::thread thread_;
};

}  // namespace ambrelle::win
