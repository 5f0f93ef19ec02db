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
// it owns all of them and joins them when it is destroyed. Handlers are
// called on the connection threads. A follower of events is written by its
// own connection thread from a bounded outbox: broadcast() never waits for a
// follower, and one that falls behind is dropped.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "support/result.hpp"

namespace ambrelle {

// The folder, private to the user, that holds the channel.
Result<std::filesystem::path> instance_folder();

class InstanceServer {
 public:
  struct Handlers {
    std::function<void()> show;
    // Answer with (true, value JSON) or (false, error text), from any thread.
    std::function<void(std::string command, std::string args,
                       std::function<void(bool ok, std::string text)> answer)>
        invoke;
  };

  // Becomes the user's running instance. Fails when another instance runs
  // (`another_instance` is then set) or the channel cannot be made.
  static Result<std::unique_ptr<InstanceServer>> start(const std::filesystem::path& folder,
                                                       Handlers handlers, bool& another_instance);
  virtual ~InstanceServer() = default;

  // Sends an event to every `ctl --events` follower, from any thread,
  // without waiting for any of them.
  virtual void broadcast(std::string_view event, std::string_view payload) = 0;
  // Whether some follower takes events now; any thread.
  virtual bool has_followers() = 0;
};

// Sends one request line to the running instance; `on_line` gets every line of
// the answer (one for show and invoke, a stream for events) until it returns
// false or the instance closes the channel. Fails when no instance runs.
Status instance_request(const std::filesystem::path& folder, std::string_view request,
                        const std::function<bool(std::string_view line)>& on_line);

// `ambrelle ctl COMMAND [JSON-ARGS]` and `ambrelle ctl --events`.
// 0: answered; 1: the command failed (its text on standard error); 2: no instance.
int run_ctl_command(const std::vector<std::string>& args);

}  // namespace ambrelle
