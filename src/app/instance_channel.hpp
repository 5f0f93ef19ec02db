#pragma once
// The single-instance channel: one running instance per user listens on a
// channel private to that user. A second launch hands over through it (the
// running instance shows its settings), and `ambrelle ctl` sends commands and
// follows state events through it.
//
// Wire format: one JSON object per line each way.
//   {"kind":"show"}                                  -> {"ok":true}
//   {"kind":"invoke","command":"...","args":{...}}   -> {"ok":true,"value":...} | {"ok":false,"error":"..."}
//   {"kind":"events"}                                -> {"ok":true}, then one line per state event:
//                                                       {"event":"lumo://state","payload":...}
//
// Threading: the server accepts on a thread of its own and serves each
// connection on a thread of its own (ChannelClients, instance_protocol.hpp);
// it owns all of them and joins them when it stops. Requests are carried
// out on the connection threads. A follower of events is written by its
// own connection thread from a bounded outbox: broadcast() never waits for a
// follower, and one that falls behind is dropped.
//
// Limits, since any process of the user can connect: a bounded number of
// connections at once, a request line of bounded length that must arrive
// within a few seconds, and an accept loop that outlives a shortage of file
// descriptors or handles. A client waits a bounded time for its answer.

#include <chrono>
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "support/result.hpp"

namespace ambrelle {

// The folder, private to the user, that holds the channel.
Result<std::filesystem::path> instance_folder();

// What a running instance serves at once.
struct ChannelLimits {
  // Connections served at once, followers included; one more is closed
  // unanswered. A script or a second launch holds one for a moment.
  std::size_t connections = 32;
  // How long a connection may take to send its request: ours send it at once.
  std::chrono::milliseconds request{10000};
};

// What the channel's requests ask of the running instance; called on the
// connection threads.
class InstanceRequests {
 public:
  // A second launch: show the settings.
  virtual void show() = 0;
  // A command. Answer with (true, value JSON) or (false, error text), once,
  // from any thread; an answer dropped unsent tells the client so.
  virtual void invoke(std::string command, std::string args,
                      std::function<void(bool ok, std::string text)> answer) = 0;

 protected:
  ~InstanceRequests() = default;
};

class InstanceServer {
 public:
  // Becomes the user's running instance and starts serving `requests`,
  // which must outlive the server. Fails when another instance runs
  // (`another_instance` is then set) or the channel cannot be made.
  static Result<std::unique_ptr<InstanceServer>> start(const std::filesystem::path& folder,
                                                       InstanceRequests& requests, bool& another_instance,
                                                       ChannelLimits limits = {});
  // Stops, then gives the channel up.
  virtual ~InstanceServer() = default;

  // Stops accepting, ends every connection (a command being answered is
  // waited for) and joins the threads; the channel stays taken, so that no
  // other instance starts, until the server is destroyed. Idempotent.
  virtual void stop() = 0;
  // Sends an event to every `ctl --events` follower, from any thread,
  // without waiting for any of them.
  virtual void broadcast(std::string_view event, std::string_view payload) = 0;
  // Whether some follower takes events now; any thread.
  virtual bool has_followers() = 0;
};

// Why a request to the running instance failed.
struct RequestError {
  enum class Kind : std::uint8_t {
    NotRunning,  // nobody listens on the channel
    NoAnswer,    // the instance did not answer in time, or closed the channel unanswered
  };
  Kind kind = Kind::NotRunning;
  // NotRunning: the system's reason; NoAnswer: what the instance did ("did
  // not answer within 60 s").
  std::string text;
};

// How long `ambrelle ctl` waits for an answer: far longer than any command
// takes, a network lookup included.
inline constexpr std::chrono::seconds kCommandAnswerLimit{60};

// Sends one request line to the running instance; `on_line` gets every line of
// the answer (one for show and invoke, a stream for events) until it returns
// false or the instance closes the channel. Reaching the instance, sending
// and the answer's first line together take at most `answer_limit`; the lines
// after it are waited for as long as they come.
Result<void, RequestError> instance_request(const std::filesystem::path& folder, std::string_view request,
                                            const std::function<bool(std::string_view line)>& on_line,
                                            std::chrono::milliseconds answer_limit = kCommandAnswerLimit);

// `ambrelle ctl COMMAND [JSON-ARGS]` and `ambrelle ctl --events`.
// 0: answered; 1: a bad argument, or the command failed (its text on standard
// error); 2: no instance; 3: the instance did not answer.
int run_ctl_command(const std::vector<std::string>& args);

}  // namespace ambrelle
