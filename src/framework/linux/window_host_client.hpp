#pragma once
// The program's side of ambrelle-windows (window_host/window_host.cpp): the
// process that shows the windows, started when the first request comes and
// ended once no window has been shown and no request made for `linger`, so
// that GTK and WebKit live only while the user looks at something.
//
// Threading: request() may be called from any thread; it waits for the
// reply. Events from the host, and the word that it ended, come on the
// client's reader thread, which lives as long as the host process; the
// receiver must not call request() from there (post to a loop instead).
// stop() ends the host and joins the thread; idempotent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace ambrelle {

class WindowHostClient {
 public:
  struct Options {
    std::filesystem::path program;  // ambrelle-windows
    // How long the host outlives the moment no window is shown any more.
    std::chrono::milliseconds linger{std::chrono::minutes(2)};
    // How long a request waits for its reply (the first one includes the
    // host's start).
    std::chrono::milliseconds reply_wait{std::chrono::seconds(15)};
  };
  // An event object from the host ({"event": ...}); `ended` when the host
  // process is gone (every window with it).
  using EventSink = std::function<void(const nlohmann::json& event)>;
  using EndSink = std::function<void(bool expected)>;

  WindowHostClient(Options options, EventSink on_event, EndSink on_end);
  ~WindowHostClient();
  WindowHostClient(const WindowHostClient&) = delete;
  WindowHostClient& operator=(const WindowHostClient&) = delete;

  // Sends `request` (an object with "op"; the id is added here) and waits
  // for its reply, starting the host first when `start` and it is not
  // running. The reply object on success; the host's error text, or why no
  // answer came.
  Result<nlohmann::json> request(nlohmann::json request, bool start = true);
  // Sends `message` (an object with "op") without waiting for, or asking
  // for, an answer; nothing when the host is not running. Any thread.
  bool send(const nlohmann::json& message);
  // Whether the host process runs now.
  bool running() const;
  // Tells the client whether some window is shown, for the linger clock.
  void set_showing(bool showing);
  // Ends the host (if running) and joins the reader. Idempotent.
  void stop();

 private:
  struct Pending {
    std::optional<nlohmann::json> reply;
  };

  Status start_locked(std::unique_lock<std::mutex>& lock);
  void read_loop(int channel, int wake, std::uint64_t generation);
  void end_host_locked(std::unique_lock<std::mutex>& lock, bool expected);

  const Options options_;
  const EventSink on_event_;
  const EndSink on_end_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int channel_ = -1;          // guarded by mutex_
  int wake_ = -1;             // eventfd of the reader; guarded by mutex_
  int pid_ = -1;              // guarded by mutex_
  std::uint64_t generation_ = 0;  // of the running host; guarded by mutex_
  bool ready_ = false;        // the host said "ready"; guarded by mutex_
  bool stopped_ = false;      // guarded by mutex_
  bool showing_ = false;      // guarded by mutex_
  std::chrono::steady_clock::time_point hidden_since_;  // guarded by mutex_
  std::int64_t next_id_ = 1;  // guarded by mutex_
  std::map<std::int64_t, Pending> pending_;  // guarded by mutex_
  std::thread reader_;        // guarded by mutex_
};

}  // namespace ambrelle
