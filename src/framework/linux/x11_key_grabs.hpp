#pragma once
// Global shortcuts on an X11 desktop: passive grabs of each key chord on the
// root window, from a connection of their own.
//
// Threading model: one thread, "lumo-keys", started by the first bind(),
// owns the connection. It waits on the connection's descriptor and on a
// wake pipe; bind() queues its request under mutex_ and writes to the pipe,
// so no caller ever waits for the X server. The thread binds the requests
// in the order queued, answers each through its `done`, and reports a grab
// pressed through `pressed`, both on this thread. The destructor stops and
// joins it; closing the connection releases every grab.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/shortcuts.hpp"

namespace ambrelle {

class X11KeyGrabs {
 public:
  using Pressed = std::function<void(const KeyChord&)>;
  using Done = std::function<void(std::vector<ShortcutState>)>;

  explicit X11KeyGrabs(Pressed pressed) : pressed_(std::move(pressed)) {}
  ~X11KeyGrabs();
  X11KeyGrabs(const X11KeyGrabs&) = delete;
  X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

  // Replaces the grabs with `chords`: another client's grab of a chord
  // makes it HeldElsewhere; without an X display every chord is
  // Unsupported. Any thread.
  void bind(std::vector<KeyChord> chords, Done done);

 private:
  struct Request {
    std::vector<KeyChord> chords;
    Done done;
  };
  struct Listener;

  void run();
  void wake();

  const Pressed pressed_;
  std::mutex mutex_;
  std::deque<Request> requests_;  // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  int wake_pipe_[2] = {-1, -1};   // made before the thread starts
  std::thread thread_;            // started by the first bind()
};

}  // namespace ambrelle
