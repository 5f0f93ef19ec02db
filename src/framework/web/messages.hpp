#pragma once
// The JSON text frames the server sends: to the documents (replies to their
// calls, events) in the document's bridge protocol, and to the desktop page
// (the tray image).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"

namespace ambrelle::web {

// {"kind":"reply","id":<id>,"ok":true,"value":<value>}, `id_json` and
// `value_json` spliced in as they are; an empty value is null. A value that
// is not JSON becomes a failed reply, so the call never hangs on bad text.
std::string reply_value(std::string_view id_json, std::string_view value_json);
// {"kind":"reply","id":<id>,"ok":false,"error":"<error>"}
std::string reply_error(std::string_view id_json, std::string_view error);
// {"kind":"event","event":"<event>","payload":<payload>}; an empty payload is null.
std::string event_message(std::string_view event, std::string_view payload_json);
// {"kind":"icon","version":n,"width":w,"height":h,"rgba":"<base64>"}
std::string icon_message(const Image& image, std::uint64_t version);

std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace ambrelle::web
