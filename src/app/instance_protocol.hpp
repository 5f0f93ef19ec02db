#pragma once
// Reading and writing the lines of the single-instance channel, and the set of
// connections a running server serves; the wire format is described in
// instance_channel.hpp.
//
// Threading model of ChannelClients: every connection is served on a thread
// of its own, which the ChannelClients object owns and joins (ended threads
// when the next connection comes, all of them in stop()). A connection that
// asks for events becomes a follower: its thread then writes the follower's
// outbox, a queue of event lines bounded in bytes. broadcast() only appends to
// the outboxes under the mutex and never waits for a follower; a follower
// whose outbox would outgrow its bound has fallen behind and is dropped: its
// connection is aborted, so its writer ends even if it was blocked sending.
// At most ChannelLimits::connections are served at once; one more is closed
// unanswered.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/instance_channel.hpp"

namespace ambrelle {

// The request's kind ("show", "invoke", "events", or "" when unreadable); for
// "invoke" also its command and its arguments as JSON text.
std::string request_kind(std::string_view line, std::string& command, std::string& args);

struct ChannelReply {
  std::string line;     // the answer, with its line feed
  bool follow = false;  // the connection stays open for state events
};

// Carries out one request line with `requests` (an invoke waits for its
// answer) and says what goes back.
ChannelReply answer_request(std::string_view line, InstanceRequests& requests);

// The line that carries one event to the followers.
std::string event_line(std::string_view event, std::string_view payload);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

// The longest request line a server reads: a whole settings record fits
// many times over.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;

// One accepted connection, as the platform gives it. Destroying it closes it.
class ChannelConnection {
 public:
  virtual ~ChannelConnection() = default;
  // Blocks for the next request line for at most `limit`; false at the end
  // of the stream, on an error, on a line longer than kMaxRequestBytes, when
  // the limit runs out, or once aborted. The buffer grows with what arrives.
  virtual bool read_line(std::string& line, std::chrono::milliseconds limit) = 0;
  // Blocks until all of `text` is sent; false on an error or once aborted.
  virtual bool write(std::string_view text) = 0;
  // After the last reply and before the close: lets the peer take what was
  // sent where closing would discard it (Windows pipes). Ends when aborted.
  virtual void finish() {}
  // Any thread, never blocks: read_line, write and finish, running or to
  // come, fail or end at once.
  virtual void abort() = 0;
};

class ChannelClients {
 public:
  // How far a follower may fall behind before it is dropped. A state event
  // is a few kilobytes, so this is hundreds of events.
  static constexpr std::size_t kOutboxBytes = std::size_t{8} << 20;

  explicit ChannelClients(InstanceRequests& requests, ChannelLimits limits = {},
                          std::size_t outbox_bytes = kOutboxBytes);
  ~ChannelClients();  // stop()
  ChannelClients(const ChannelClients&) = delete;
  ChannelClients& operator=(const ChannelClients&) = delete;

  // Serves `connection` on a thread of its own; closes it at once when
  // stopped or when as many as the limits allow are being served.
  void serve(std::unique_ptr<ChannelConnection> connection);

  // Queues the event for every follower; never blocks on a follower.
  void broadcast(std::string_view event, std::string_view payload);
  // Whether some follower takes events now.
  bool has_followers();

  // Aborts every connection and joins every thread. Requests still running
  // (a command being answered) are waited for.
  void stop();

 private:
  struct Client;
  void run(Client& client);
  void end_locked(Client& client);
  void join_ended_locked();

  InstanceRequests& requests_;
  const ChannelLimits limits_;
  const std::size_t outbox_bytes_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Client>> clients_;  // guarded by mutex_
  bool stopped_ = false;                        // guarded by mutex_
  bool full_ = false;  // turned connections away since the last served one; guarded by mutex_
};

}  // namespace ambrelle
