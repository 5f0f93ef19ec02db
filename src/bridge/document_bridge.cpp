/*
 * Turns parsed frames from a document into typed requests, and answers and events back into JSON
 * text. A call read here becomes an Invocation whose two callbacks build the reply frame and pass
 * it to the sender. The call's id stays JSON text all the way, so it goes into the reply unquoted.
 */
#include "bridge/document_bridge.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/log.hpp"

namespace ambrelle {
namespace {

using nlohmann::json;

constexpr log::Target kLog{"ambrelle_framework::bridge"};

std::string dump(const json& value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default strict one would
  // throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

DocumentRequest read_document_frame(const json& frame) {
  if (!frame.is_object()) return {};
  const auto kind = frame.find("kind");
  if (kind == frame.end() || !kind->is_string()) return {};
  if (*kind == "window") {
    const auto op = frame.find("op");
    if (op == frame.end() || !op->is_string()) return {};
    if (*op == "minimize") return WindowOp::Minimize;
    if (*op == "toggleMaximize") return WindowOp::ToggleMaximize;
    if (*op == "close") return WindowOp::Close;
    return {};
  }
  if (*kind != "invoke") return {};
  const auto id = frame.find("id");
  const auto command = frame.find("command");
  // Any JSON number will do: an id of 1.5 is kept, and later echoed, as 1.5.
  if (id == frame.end() || !id->is_number() || command == frame.end() || !command->is_string()) {
    kLog.debug("ignoring a call without a numeric id and a command name");
    return {};
  }
  const auto args = frame.find("args");
  // Args of another type, such as [1], become {} just as missing ones do.
  return DocumentCall{dump(*id), command->get<std::string>(),
                      args != frame.end() && args->is_object() ? dump(*args) : std::string("{}")};
}

Invocation document_invocation(DocumentCall call, std::string window,
                               std::function<void(std::string frame)> send) {
  // Shared by both callbacks and all their copies: the first answer sets it, and a later one from
  // either side is dropped.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Invocation invocation;
  invocation.window = std::move(window);
  invocation.command = std::move(call.command);
  invocation.args = std::move(call.args_json);
  invocation.resolve = [send, answered, id = call.id_json, name = invocation.command](std::string value) {
    if (answered->exchange(true)) return;
    // Only logged here, where the command's name is known; reply_value then makes the failed
    // reply.
    if (!value.empty() && !json::accept(value)) kLog.error("{} answered with text that is not JSON", name);
    send(reply_value(id, value));
  };
  invocation.reject = [send, answered, id = call.id_json](std::string error) {
    if (answered->exchange(true)) return;
    send(reply_error(id, error));
  };
  return invocation;
}

std::string reply_value(std::string_view id_json, std::string_view value_json) {
  // Has to come before the check, because empty text is not valid JSON and would give a failed
  // reply.
  if (value_json.empty()) value_json = "null";
  if (!json::accept(value_json)) return reply_error(id_json, "the answer was not JSON");
  return "{\"kind\":\"reply\",\"id\":" + std::string(id_json) +
         ",\"ok\":true,\"value\":" + std::string(value_json) + "}";
}

std::string reply_error(std::string_view id_json, std::string_view error) {
  // Dumping the error as a JSON string quotes and escapes it, so a quotation mark inside cannot
  // end the field early.
  return "{\"kind\":\"reply\",\"id\":" + std::string(id_json) +
         ",\"ok\":false,\"error\":" + dump(json(std::string(error))) + "}";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  // The payload goes in as it stands, so it must already be JSON text; only the event name is
  // escaped.
  return "{\"kind\":\"event\",\"event\":" + dump(json(std::string(event))) + ",\"payload\":" +
         (payload_json.empty() ? std::string("null") : std::string(payload_json)) + "}";
}

}  // namespace ambrelle
