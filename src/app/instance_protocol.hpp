#pragma once
// Reading and writing the lines of the single-instance channel; the wire
// format is described in instance_channel.hpp.

#include <string>
#include <string_view>

#include "app/instance_channel.hpp"

namespace ambrelle {

// The request's kind ("show", "invoke", "events", or "" when unreadable); for
// "invoke" also its command and its arguments as JSON text.
std::string request_kind(std::string_view line, std::string& command, std::string& args);

struct ChannelReply {
  std::string line;     // the answer, with its line feed
  bool follow = false;  // the connection stays open for state events
};

// Carries out one request line with `handlers` (an invoke waits for its
// answer) and says what goes back.
ChannelReply answer_request(std::string_view line, const InstanceServer::Handlers& handlers);

// The line that carries one event to the followers.
std::string event_line(std::string_view event, std::string_view payload);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace ambrelle
