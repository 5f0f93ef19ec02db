#pragma once
// Commands from the documents, run one at a time on a thread of the
// framework's own ("web-commands"), so that a slow command never stalls the
// loop. The thread ends, and is joined, with the object; a command still
// queued then is dropped unanswered.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/framework.hpp"

namespace ambrelle::web {

class CommandThread {
 public:
  explicit CommandThread(std::function<void(Invocation)> handler);
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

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

}  // namespace ambrelle::web
