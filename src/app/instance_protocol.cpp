#include "app/instance_protocol.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "support/job_channel.hpp"

namespace ambrelle {

std::string request_kind(std::string_view line, std::string& command, std::string& args) {
  auto request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return "";
  auto kind = request.find("kind");
  if (kind == request.end() || !kind->is_string()) return "";
  if (*kind == "invoke") {
    auto name = request.find("command");
    if (name == request.end() || !name->is_string()) return "";
    command = name->get<std::string>();
    auto arguments = request.find("args");
    args = arguments == request.end() ? "{}" : arguments->dump();
  }
  return kind->get<std::string>();
}

ChannelReply answer_request(std::string_view line, const InstanceServer::Handlers& handlers) {
  std::string command;
  std::string args;
  const std::string kind = request_kind(line, command, args);
  if (kind == "show") {
    if (handlers.show) handlers.show();
    return {"{\"ok\":true}\n"};
  }
  if (kind == "invoke") {
    // The answer may come from any thread; a command dropped unanswered
    // closes the reply, and the client hears that instead of waiting.
    auto [sender, reply] = open_reply<std::string>();
    auto answer = std::make_shared<ReplySender<std::string>>(std::move(sender));
    handlers.invoke(command, args, [answer](bool ok, std::string text) {
      answer->send(ok ? "{\"ok\":true,\"value\":" + text + "}\n"
                      : "{\"ok\":false,\"error\":" + json_string(text) + "}\n");
    });
    answer.reset();
    auto answered = reply.wait();
    if (!answered) return {"{\"ok\":false,\"error\":\"the command ended without an answer\"}\n"};
    return {std::move(*answered)};
  }
  if (kind == "events") return {"{\"ok\":true}\n", true};
  return {"{\"ok\":false,\"error\":\"unknown request\"}\n"};
}

std::string event_line(std::string_view event, std::string_view payload) {
  return "{\"event\":" + json_string(event) + ",\"payload\":" + std::string(payload) + "}\n";
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ambrelle
