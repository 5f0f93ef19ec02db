#pragma once
// Commands from the documents, run one at a time on a thread of the
// framework's own (named by the framework), so that a slow command never
// stalls its loop. stop() (also the destructor's) ends the thread and joins
// it; a command still queued then, or pushed after, is answered with an error.

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "framework/framework.hpp"
#include "support/worker.hpp"

namespace ambrelle {

class CommandThread {
 public:
  CommandThread(std::string thread_name, std::function<void(Invocation)> handler);
  ~CommandThread() { stop(); }
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void push(Invocation call);
  // Idempotent.
  void stop();

 private:
  void loop(Worker::Context& context);

  std::function<void(Invocation)> handler_;
  std::mutex mutex_;
  std::deque<Invocation> queue_;  // guarded by mutex_
  // Why calls are refused, once they are; guarded by mutex_.
  std::string refusal_;
  Worker worker_;
};

}  // namespace ambrelle
