#pragma once
// Commands from the documents, run one at a time on a thread of the
// framework's own (named by the framework), so that a slow command never
// stalls its loop. The thread ends, and is joined, with the object; a command
// still queued then, or pushed after, is answered with an error.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "framework/framework.hpp"

namespace ambrelle {

class CommandThread {
 public:
  CommandThread(std::string thread_name, std::function<void(Invocation)> handler);
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void push(Invocation call);

 private:
  void loop();

  std::string thread_name_;
  std::function<void(Invocation)> handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Invocation> queue_;  // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::thread thread_;
};

}  // namespace ambrelle
