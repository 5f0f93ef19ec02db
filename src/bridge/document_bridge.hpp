#pragma once
// The bridge between a window's document and the program, as every desktop
// speaks it: what a document sends (a command call, a window operation) and
// what it is sent (replies, events), as JSON text frames:
//   in:  {"kind":"invoke","id":<number>,"command":"<name>","args":{...}}
//        {"kind":"window","op":"minimize"|"toggleMaximize"|"close"}
//   out: {"kind":"reply","id":<id>,"ok":true,"value":<value>}
//        {"kind":"reply","id":<id>,"ok":false,"error":"<error>"}
//        {"kind":"event","event":"<event>","payload":<payload>}
// The desktops parse a frame once (they route by its kind) and hand it here.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "bridge/invocation.hpp"

namespace ambrelle {

enum class WindowOp { Minimize, ToggleMaximize, Close };

// A command call as a document makes it.
struct DocumentCall {
  std::string id_json;    // the document's id, as it sent it
  std::string command;    // "set_level"
  std::string args_json;  // a JSON object ("{}" when it sent none)
};

// What one frame from a document asks for; nothing for anything else (a
// call without a numeric id and a command name is logged at debug level).
using DocumentRequest = std::variant<std::monostate, DocumentCall, WindowOp>;
DocumentRequest read_document_frame(const nlohmann::json& frame);

// The invocation of `call` from the window `window`; its answer goes to
// `send` as a reply frame, once, from whichever thread answers.
Invocation document_invocation(DocumentCall call, std::string window,
                               std::function<void(std::string frame)> send);

// The reply frames. A value that is not JSON becomes a failed reply, so the
// call never hangs on bad text; an empty value is null.
std::string reply_value(std::string_view id_json, std::string_view value_json);
std::string reply_error(std::string_view id_json, std::string_view error);
// The event frame; an empty payload is null.
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace ambrelle
